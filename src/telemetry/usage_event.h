#pragma once

// One usage event: its name, the installation's distinct id and its properties (one value per key,
// in no particular order). Property values are JSON strings, booleans or non-negative integers.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace torvel::telemetry {

// The program's version as events report it.
inline constexpr std::string_view kAppVersion = "0.1.18";

struct UsageEvent {
  std::string name;
  std::string distinct_id;
  std::map<std::string, json::Value> properties;
  // The event's own identifier (a time-ordered UUID of version 7), given when it is created.
  std::string uuid;
};

UsageEvent make_usage_event(std::string name, std::string distinct_id);

// Inserts or replaces one property.
void insert_event_property(UsageEvent& event, std::string_view key, std::string value);
void insert_event_property(UsageEvent& event, std::string_view key, bool value);
void insert_event_property(UsageEvent& event, std::string_view key, std::uint64_t value);
void insert_string_property(UsageEvent& event, std::string_view key, std::string_view value);

// source "desktop-shell", app_version, platform "linux", arch "x86_64".
void add_common_properties(UsageEvent& event);

// A random version-7 UUID whose first 48 bits are `unix_ms`.
std::string uuid_v7(std::uint64_t unix_ms);

}  // namespace torvel::telemetry
