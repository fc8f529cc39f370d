/*
 * Picks the project key and the host for usage events. Both resolvers take the lookup as a
 * parameter, so the choice can be made against something other than the process environment, which
 * analytics_api_key and analytics_host pass in.
 */
#include "telemetry/analytics_config.h"

#include <cstdlib>

#include "core/text.h"

#ifndef TORVEL_BUILT_IN_POSTHOG_KEY
#define TORVEL_BUILT_IN_POSTHOG_KEY ""
#endif

namespace torvel::telemetry {

std::optional<std::string> read_environment(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> resolve_api_key(const EnvironmentLookup& lookup,
                                           std::string_view built_in_key) {
  std::optional<std::string> chosen = lookup("TORVEL_POSTHOG_API_KEY");
  if (!chosen) chosen = lookup("POSTHOG_API_KEY");
  if (!chosen && !trim(built_in_key).empty()) chosen = std::string(built_in_key);
  if (!chosen) return std::nullopt;
  // A variable that is set but blank still wins: with TORVEL_POSTHOG_API_KEY as spaces, the result
  // is nothing, even if POSTHOG_API_KEY holds a key.
  const std::string_view trimmed = trim(*chosen);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string resolve_host(const EnvironmentLookup& lookup) {
  std::optional<std::string> chosen = lookup("TORVEL_POSTHOG_HOST");
  if (!chosen) chosen = lookup("POSTHOG_HOST");
  if (chosen) {
    const std::string_view trimmed = trim(*chosen);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kDefaultAnalyticsHost);
}

std::optional<std::string> analytics_api_key() {
  return resolve_api_key(read_environment, TORVEL_BUILT_IN_POSTHOG_KEY);
}

std::string analytics_host() {
  return resolve_host(read_environment);
}

}  // namespace torvel::telemetry
