#pragma once

// Whether the user has turned analytics on, read straight from settings.json without the
// one-time moves that loading the settings may make: reading consent never writes anything.

#include <filesystem>

#include "core/result.h"

namespace torvel::telemetry {

// False when the file does not exist (the default is off); an error when it cannot be read or
// parsed.
Result<bool> analytics_enabled_in(const std::filesystem::path& settings_path);

// The same for the settings of the data folder.
Result<bool> analytics_enabled();

}  // namespace torvel::telemetry
