#pragma once

// settings.json: one JSON object with PascalCase keys in the order of `StoredAppSettings`, written
// with two spaces per level, no final line break, no carriage returns and never an `ApiKey`.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "settings/stored_settings.h"

namespace torvel::settings {

// The largest settings.json read: far beyond any real one (an older version's file with its lists
// included), yet no file put in its place can fill the memory.
inline constexpr std::size_t kSettingsFileLimit = std::size_t{16} << 20;

// Reads the whole file text: one object (or its array form), then only white space. Missing keys
// take `default_stored_settings()`; unknown keys are skipped; a known key twice, a wrong JSON type,
// an out-of-range integer, an unknown overlay name or an incomplete hotkey fail the whole read with
// the reader's message and " at line L column C".
Result<StoredAppSettings> parse_stored_settings(std::string_view text);

// The bytes of the file. Never fails.
std::string serialize_settings_json(const StoredAppSettings& stored);

}  // namespace torvel::settings
