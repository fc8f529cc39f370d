#pragma once

// The paths the native file chooser returned to each window in this run. Commands that write or
// read a file the user names (exports, backups) act only on such a path, so a page cannot make
// the program touch a file the user never picked.

#include <filesystem>
#include <string_view>

namespace torvel::shell {

void remember_chosen_path(std::string_view window_label, const std::filesystem::path& path);
// The same text the chooser returned, to the same window: a path returned to another window, or
// written another way, is not chosen for this one.
bool was_path_chosen(std::string_view window_label, const std::filesystem::path& path);
// Forgets every path (tests).
void forget_chosen_paths();

}  // namespace torvel::shell
