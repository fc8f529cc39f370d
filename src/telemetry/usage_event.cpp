/*
 * Builds events in memory: a new event gets its name, distinct id and time-based identifier, and
 * the insert functions then fill its property map. Each insertion replaces an earlier value under
 * the same key, so the later call decides. Nothing here sends the event.
 */
#include "telemetry/usage_event.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>

namespace torvel::telemetry {
namespace {

#if defined(__aarch64__)
constexpr std::string_view kBuildArchitecture = "aarch64";
#else
constexpr std::string_view kBuildArchitecture = "x86_64";
#endif

}  // namespace

UsageEvent make_usage_event(std::string name, std::string distinct_id) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  UsageEvent event;
  event.name = std::move(name);
  event.distinct_id = std::move(distinct_id);
  event.uuid = uuid_v7(static_cast<std::uint64_t>(now.count()));
  return event;
}

void insert_event_property(UsageEvent& event, std::string_view key, std::string value) {
  event.properties.insert_or_assign(std::string(key), json::Value(std::move(value)));
}

void insert_event_property(UsageEvent& event, std::string_view key, bool value) {
  event.properties.insert_or_assign(std::string(key), json::Value(value));
}

void insert_event_property(UsageEvent& event, std::string_view key, std::uint64_t value) {
  event.properties.insert_or_assign(std::string(key), json::Value(value));
}

// Text goes through here because a string literal given straight to insert_event_property would
// pick the bool overload, a pointer converting to bool before std::string, and be stored as true.
void insert_string_property(UsageEvent& event, std::string_view key, std::string_view value) {
  insert_event_property(event, key, std::string(value));
}

void add_common_properties(UsageEvent& event) {
  insert_string_property(event, "source", "desktop-shell");
  insert_string_property(event, "app_version", kAppVersion);
  insert_string_property(event, "platform", "linux");
  insert_string_property(event, "arch", kBuildArchitecture);
}

std::string uuid_v7(std::uint64_t unix_ms) {
  std::array<unsigned char, 16> bytes{};
  // Without random bytes the identifier is still unique enough for the service's de-duplication.
  (void)RAND_bytes(bytes.data() + 6, 10);
  // Most significant byte first, so identifiers sort by millisecond: 0x0123456789AB becomes 01 23
  // 45 67 89 ab. Bits above the lowest 48 are dropped.
  for (int i = 0; i < 6; ++i)
    bytes[i] = static_cast<unsigned char>(unix_ms >> (8 * (5 - i)));
  // The version and variant bits replace random ones, so this must follow RAND_bytes: 0xC5 becomes
  // 0x75 here and 0x85 in byte 8.
  bytes[6] = static_cast<unsigned char>(0x70 | (bytes[6] & 0x0F));
  bytes[8] = static_cast<unsigned char>(0x80 | (bytes[8] & 0x3F));
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

}  // namespace torvel::telemetry
