#pragma once

// Files of the data folder that every start needs and a damaged copy would block: settings.json,
// whose refusal keeps every page on its loading screen, and the two databases. Before anything
// opens them, a damaged one is set aside ("<name>.damaged-<stamp>", kept for the user) and Torvel
// starts as it would without it; the user is told what was set aside and what that means, by a
// desktop notification and in the main window.
// Files that are only out of reach for now (locked, no access) are left alone.

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/app_settings.h"
#include "settings/data_file_issues.h"
#include "shell/app.h"

namespace torvel::app {

struct SetAsideFile {
  std::string name;               // "settings.json"
  std::filesystem::path kept_as;  // empty when it could not be moved
  std::string reason;             // what is wrong with it
  std::string consequence;        // what the user finds instead
  std::string failure;            // why it could not be set aside, when it could not
};

// Checks settings.json and torvel.db and sets aside each damaged one.
std::vector<SetAsideFile> set_aside_damaged_settings_files(const settings::TorvelDataPaths& paths);
// Checks history.db, reading it whole, and sets it aside when it is damaged; a set `stop` ends the
// reading early, with the file left as it is.
std::vector<SetAsideFile> set_aside_damaged_history(const settings::TorvelDataPaths& paths,
                                                    const std::atomic<bool>* stop = nullptr);
// Both of them.
std::vector<SetAsideFile> set_aside_damaged_data_files(const settings::TorvelDataPaths& paths);

// The notice for the user: one paragraph per file.
std::string damaged_files_notice(const std::vector<SetAsideFile>& files);

// The notices the main window shows for the files that were set aside.
std::vector<settings::DataFileIssue> set_aside_notices(const std::vector<SetAsideFile>& files,
                                                       const settings::TorvelDataPaths& paths);

// The start-up step: checks settings.json and torvel.db at once, and history.db on a thread of
// its own (see check_history_before_use: the hotkey does not wait for a long history, every use
// of the history does); logs a line per damaged file, and shows one notice for them all once the
// history's verdict is in.
void set_aside_damaged_data_files_at_start(shell::App& app);

}  // namespace torvel::app
