#pragma once

// Per-user folders of the desktop program on Linux.

#include <filesystem>
#include <optional>

#include "core/result.h"

namespace torvel::platform {

// The folder that stands for the roaming application-data folder: APPDATA when set (also when
// empty), else XDG_CONFIG_HOME, else ~/.config. Nothing when none of them can be found.
std::optional<std::filesystem::path> user_config_base();

// The folder of the XDG autostart entries: XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
std::optional<std::filesystem::path> autostart_dir();

// A private folder for sockets and lock files: XDG_RUNTIME_DIR when set, else a folder of our
// own under the temporary folder, created 0700 and owned by this user.
Result<std::filesystem::path> runtime_dir();

}  // namespace torvel::platform
