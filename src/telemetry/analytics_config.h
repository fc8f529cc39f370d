#pragma once

// Where usage events go: the analytics project key and the service's address. Each prefers an
// environment variable and falls back to a value fixed at build time (the key: the CMake setting
// TORVEL_POSTHOG_API_KEY, empty unless a build sets it). Nothing is cached: every call reads the
// environment again.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace torvel::telemetry {

inline constexpr std::string_view kDefaultAnalyticsHost = "https://eu.i.posthog.com";

// A variable's value; nothing when it is not set or is not valid UTF-8.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> read_environment(std::string_view name);

// The first present of TORVEL_POSTHOG_API_KEY, POSTHOG_API_KEY and the built-in key (a blank
// built-in key counts as absent), trimmed; nothing when none is present or the chosen one is blank.
std::optional<std::string> resolve_api_key(const EnvironmentLookup& lookup,
                                           std::string_view built_in_key);
// TORVEL_POSTHOG_HOST, or only when that is absent POSTHOG_HOST, trimmed; the default host when the
// chosen variable is absent or blank. Nothing else about the text changes.
std::string resolve_host(const EnvironmentLookup& lookup);

// The same against the process environment and the built-in key.
std::optional<std::string> analytics_api_key();
std::string analytics_host();

}  // namespace torvel::telemetry
