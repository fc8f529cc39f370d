#pragma once

// Loading and saving the settings as a whole: settings.json for the plain values, torvel.db for
// the three lists, the secret store for the Azure OpenAI key. Nothing is cached: every caller
// loads afresh.
//
// The settings lock: every load (which may rewrite the file or import lists) and every save holds
// this process's settings lock and an exclusive flock on the folder that holds settings.json, which
// other processes saving settings (the desktop program, torvel_devtool) take as well. So saves
// never interleave, a rollback never puts back bytes older than another save, and a change made
// between a load and a save is never lost when the pair goes through update_settings. Code that
// changes one setting must use update_settings, never load_settings followed by persist_settings.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "settings/app_settings.h"
#include "settings/data_file_issues.h"
#include "settings/stored_settings.h"

namespace torvel::settings {

// The defaults when settings.json does not exist (no file is created); otherwise the file
// normalised, with the lists from torvel.db. Any other failure to read the file is an error, so a
// later save never replaces a real file with defaults. Moves a plain API key left by an older
// version into the secret store and imports lists an older file still carries, rewriting the
// file atomically without them. The returned API key is always empty.
Result<AppSettings> load_settings(const TorvelDataPaths& paths);
// Resolves the data paths first.
Result<AppSettings> load_settings();
// The same settings as load_settings, kept in memory between calls while settings.json and
// torvel.db are unchanged, so that a caller who asks often reads no file on the common path.
// Any change by this process or another (a save, the dictionary learning, an edit in place) makes
// the next call load afresh.
Result<AppSettings> load_settings_cached(const TorvelDataPaths& paths);

// When load_settings fails because torvel.db or settings.json cannot be used: what can still be
// read (settings.json's values or the defaults; the lists when torvel.db opens) with an issue per
// file to blame; nothing when neither is to blame. A save after settings read without the lists
// keeps the lists torvel.db holds by then, so unread lists are never saved over.
std::optional<AppSettings> load_settings_despite_unusable_files(const TorvelDataPaths& paths,
                                                                std::vector<DataFileIssue>& issues);

// Saves the settings whole: the key into the secret store, settings.json atomically (never absent
// or partial), the lists into torvel.db in one transaction. When the lists fail, torvel.db is
// untouched and settings.json gets its previous bytes back.
Result<void> persist_settings(const AppSettings& settings);

// Loads the settings, lets `change` edit them and saves the result, all under the settings lock,
// so no other save, in this process or another, comes in between. A failure of `change` saves
// nothing. Returns the settings as saved. `change` must not load or save settings itself.
Result<AppSettings> update_settings(const std::function<Result<void>(AppSettings&)>& change);

// The stored record turned into settings, value by value (the lists stay empty).
AppSettings app_settings_from_stored(const StoredAppSettings& stored);

// The current file's bytes, nothing when there is no file, or an error (a directory, unreadable).
Result<std::optional<std::string>> check_settings_target(const std::filesystem::path& path);
// A temporary file with a unique name beside the target, fsync, a backup link of the previous
// file, rename over. Callers hold the settings lock.
Result<void> write_settings_atomically(const std::filesystem::path& path, std::string_view bytes);
// Puts the previous bytes back (atomically), or removes the file when there was none.
Result<void> restore_previous_settings(const std::filesystem::path& path,
                                       const std::optional<std::string>& previous);
// "<message>" or "<message> Rollback failed: <outcome>".
std::string combine_save_errors(std::string message, const Result<void>& rollback);

}  // namespace torvel::settings
