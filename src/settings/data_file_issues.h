#pragma once

// What the main window tells the user about a file of the data folder that Torvel could not use
// (history.db, torvel.db, settings.json) or had to set aside at start: which file, why, and what
// to do about it. A store that cannot be opened leaves its features off, never the whole window.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace torvel::settings {

enum class DataFeature { History, UserData, Settings };
enum class IssueKind { Unavailable, SetAside };

struct DataFileIssue {
  DataFeature feature = DataFeature::History;
  IssueKind kind = IssueKind::Unavailable;
  std::string file;    // "history.db"
  std::string path;    // the whole path
  std::string reason;  // what is wrong, in the user's words
  std::string advice;  // what to do about it (set-aside notices: what the user finds instead)

  bool operator==(const DataFileIssue&) const = default;
};

// "history", "userData", "settings" / "unavailable", "setAside": the names the pages read.
std::string_view feature_name(DataFeature feature);
std::string_view issue_kind_name(IssueKind kind);

// Why the file at `path` (a database with its -wal, -shm and -journal files, or a plain file)
// cannot be used, told from the file system and the error its open gave: a file owned by another
// user (with the `sudo chown` that gives it back), a folder where the file should be, a folder
// that is read-only, a file from a newer Torvel, a damaged file, or the error itself.
DataFileIssue describe_unusable_file(DataFeature feature, const std::filesystem::path& path,
                                     const Error& error);

// The notices of files set aside at this start, kept for the main window while the program runs.
void remember_set_aside_files(std::vector<DataFileIssue> notices);
std::vector<DataFileIssue> set_aside_files();

// Logs "<feature> unavailable file=... reason=..." when the issue differs from the one logged last
// for that feature, and "<feature> available again" once it is gone; `issue` is nothing when the
// store opened.
void log_store_state(DataFeature feature, const DataFileIssue* issue);

}  // namespace torvel::settings
