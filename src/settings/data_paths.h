#pragma once

// The data folder and the paths derived from it. Every component that keeps files for the user
// asks `resolve_data_paths`; nothing is cached and nothing is created here.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "settings/app_settings.h"

namespace torvel::settings {

inline constexpr std::string_view kDataRootError =
    "Unable to resolve an application data root for Torvel settings.";

// Base folder: `APPDATA` when defined (even empty), else `XDG_CONFIG_HOME` when defined, else
// `$HOME/.config`, else the working folder; the data folder is the base joined with "Torvel".
// Fails only when none of these can be had.
Result<TorvelDataPaths> resolve_data_paths();

// A path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_to_string(const std::filesystem::path& path);

// `root_directory` turned back into a path.
std::filesystem::path data_root(const TorvelDataPaths& paths);

// The record of the key codes lent for typing while they are lent (see make_xtest_input): in the
// data folder, the user's alone.
std::filesystem::path lent_keys_record_path(const TorvelDataPaths& paths);

// A model path as settings store it ("models\ggml-base.en.bin") made usable here: the Windows
// separator becomes "/". Stored texts keep their "\"; only resolution converts.
std::filesystem::path path_from_stored_text(std::string_view stored);

}  // namespace torvel::settings
