#pragma once

// The settings as last loaded, kept with watches of settings.json and torvel.db begun just before
// that load, so that a caller who asks often (the setup snapshot) reads neither file while both
// are unchanged. Every change a Torvel process makes shows in the watches: a save renames a new
// settings.json into place (another inode) and commits the lists to torvel.db (another data
// version), and the dictionary learning commits to torvel.db. A file edited in place shows by its
// size and times. One lock guards the kept value; threads share it.

#include <functional>
#include <optional>

#include "core/file_stamp.h"
#include "core/guarded.h"
#include "core/result.h"
#include "core/sqlite_watch.h"
#include "settings/app_settings.h"

namespace torvel::settings {

class SettingsCache {
 public:
  // `file_time_step_ns`: how old settings.json's times must be before a copy is trusted (see
  // file_stamp.h); tests that replace the file by rename only may pass 0.
  explicit SettingsCache(std::int64_t file_time_step_ns = kFileTimeStepNs);

  // A copy of the kept settings when they were loaded for these paths and neither file changed
  // since; nothing otherwise.
  std::optional<AppSettings> current(const TorvelDataPaths& paths);

  // Begins the watches, then runs `load` and keeps its settings. An error is passed on and nothing
  // is kept; so are settings whose files could not be watched.
  Result<AppSettings> reload(const TorvelDataPaths& paths,
                             const std::function<Result<AppSettings>()>& load);

  // Drops the kept settings: the next `current` answers nothing.
  void forget();

 private:
  struct State {
    TorvelDataPaths paths;
    FileWatch file;
    sqlite::DatabaseWatch database;
    sqlite::DatabaseVersion version;
    std::optional<AppSettings> settings;
  };
  std::int64_t file_time_step_ns_;
  Guarded<State> state_;
};

}  // namespace torvel::settings
