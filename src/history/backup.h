#pragma once

// Backup export and restore: the whole configuration, optionally with the recorded history, in one
// JSON document. No backup holds an API key. A restore is all or nothing: the history it writes,
// the settings it saves and the running program's shortcut either all take the backup's values or
// all keep their previous ones, and success is reported only after the running program has taken
// the new settings.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "history/history_entry.h"
#include "history/store.h"
#include "settings/app_settings.h"

namespace torvel::history {

struct TorvelBackup {
  std::uint32_t version = 1;
  settings::AppSettings settings;
  // Absent when the file carries no history (null or missing).
  std::optional<std::vector<HistoryEntry>> history;
};

inline constexpr std::uint32_t kBackupVersion = 1;

// The document in its pretty form: version 1, the settings (API key empty), the history or null.
std::string serialize_backup(const settings::AppSettings& settings,
                             const std::optional<std::vector<HistoryEntry>>& history);

// Reads a backup document; errors are the reader's message with its line and column.
Result<TorvelBackup> parse_backup(std::string_view text);

// What a restore does to the running program, supplied by the desktop program (and by tests).
struct RuntimeHooks {
  // The settings in force now (the snapshot's settings), kept for a rollback.
  std::function<Result<settings::AppSettings>()> current_settings;
  // Saves the settings whole (settings.json, torvel.db, the secret store) with its own rollback.
  std::function<Result<void>(const settings::AppSettings&)> persist_settings;
  // Turns launch at login on or off.
  std::function<Result<void>(bool)> apply_launch_at_startup;
  // Registers the recipe-picker shortcut ("Failed to register recipe picker hotkey: ...").
  std::function<Result<void>(const settings::RecipePickerHotkey&, bool recipes_enabled)>
      register_recipe_picker_hotkey;
  // Builds the new snapshot and hands it to the running program; its error is the restore's.
  std::function<Result<void>(const settings::AppSettings&)> apply_settings_to_runtime;
};

// Saves the new settings and applies their launch-at-login value; when that fails, saves the
// previous settings again.
Result<void> persist_settings_and_apply_autostart(const settings::AppSettings& previous,
                                                  const settings::AppSettings& next,
                                                  const RuntimeHooks& hooks);

// Writes the backup of `current` (and of the history when asked) to the trimmed path, atomically.
Result<void> export_backup(std::string_view path, bool include_history,
                           const settings::AppSettings& current, const HistoryStore& store);

// Restores a backup file: settings always, the history only when asked and the file carries one.
// The key's environment variable stays the current one, and a backup brings no key; a stored key
// is used only with the endpoint it was saved for, so a backup naming another endpoint needs the
// key typed again.
Result<void> restore_backup(std::string_view path, bool restore_history, const HistoryStore& store,
                            const RuntimeHooks& hooks);

}  // namespace torvel::history
