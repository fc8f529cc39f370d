/*
 * Keeps one copy of the loaded settings with the state of the settings file and the database from
 * just before the load, and hands it out while both still match. The lock is held while the load
 * runs.
 */
#include "settings/settings_cache.h"

#include <utility>

#include "settings/data_paths.h"
#include "settings/user_data_db.h"

namespace torvel::settings {
namespace {

std::filesystem::path database_of(const TorvelDataPaths& paths) {
  return user_data_db_path(data_root(paths));
}

}  // namespace

SettingsCache::SettingsCache(std::int64_t file_time_step_ns)
    : file_time_step_ns_(file_time_step_ns), state_("Torvel kept settings") {}

std::optional<AppSettings> SettingsCache::current(const TorvelDataPaths& paths) {
  auto state = state_.lock();
  if (!state) return std::nullopt;
  auto& kept = **state;
  if (!kept.settings || kept.paths != paths || !kept.file.unchanged()) return std::nullopt;
  auto version = kept.database.version();
  // A version that cannot be read counts as a change, so doubt leads to a fresh load.
  if (!version || *version != kept.version) return std::nullopt;
  return *kept.settings;
}

Result<AppSettings> SettingsCache::reload(const TorvelDataPaths& paths,
                                          const std::function<Result<AppSettings>()>& load) {
  auto state = state_.lock();
  if (!state) return load();
  auto& kept = **state;
  // Dropped first, so a failed load cannot leave older settings behind under the new paths.
  kept.settings.reset();
  kept.paths = paths;

  // The watches begin before the load reads: a change made while it reads shows next time.
  auto file = FileWatch::begin(paths.settings_path, file_time_step_ns_);
  const auto database_path = database_of(paths);
  std::optional<sqlite::DatabaseVersion> version;
  // An open watch on the same database is used again; a new one is opened only for another path or
  // when the version cannot be read.
  if (kept.database.path() == database_path) {
    if (auto now = kept.database.version()) version = *now;
  }
  if (!version) {
    if (auto watch = sqlite::DatabaseWatch::open(database_path, kUserDataBusyTimeoutMs)) {
      kept.database = std::move(*watch);
      if (auto now = kept.database.version()) version = *now;
    }
  }

  auto loaded = load();
  // If the load itself rewrites the settings file, the next `current` sees that as a change and
  // answers nothing.
  if (loaded && file && version) {
    kept.file = std::move(*file);
    kept.version = *version;
    kept.settings = *loaded;
  }
  return loaded;
}

void SettingsCache::forget() {
  if (auto state = state_.lock()) (**state).settings.reset();
}

}  // namespace torvel::settings
