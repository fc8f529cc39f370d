// Backup subcommands against the data folder (APPDATA decides where it is). They change files
// only: launch at login, the recipe-picker shortcut and a running program are left alone.

#include <iostream>

#include "command_registry.h"
#include "core/json/writer.h"
#include "history/backup.h"
#include "history/data_store.h"
#include "history/queries.h"
#include "settings/settings_store.h"
#include "settings/wire/app_settings_wire.h"

namespace torvel::devtool {
namespace {

history::RuntimeHooks file_only_hooks() {
  history::RuntimeHooks hooks;
  hooks.current_settings = [] { return settings::load_settings(); };
  hooks.persist_settings = [](const settings::AppSettings& s) {
    return settings::persist_settings(s);
  };
  hooks.apply_launch_at_startup = [](bool) -> Result<void> { return {}; };
  hooks.register_recipe_picker_hotkey = [](const settings::RecipePickerHotkey&,
                                           bool) -> Result<void> { return {}; };
  hooks.apply_settings_to_runtime = [](const settings::AppSettings&) -> Result<void> { return {}; };
  return hooks;
}

// backup-export --out FILE [--with-history]: prints null, as the command answers.
Result<void> backup_export(Args args) {
  auto path = option_value(args, "--out");
  if (!path) return fail("backup-export needs --out FILE.", ErrorKind::InvalidInput);
  auto current = settings::load_settings();
  if (!current) return fail(current.error());
  auto store = history::resolve_history_store();
  if (!store) return fail(store.error());
  if (auto exported =
          history::export_backup(*path, has_flag(args, "--with-history"), *current, *store);
      !exported) {
    return exported;
  }
  std::cout << "null\n";
  return {};
}

// backup-restore --in FILE [--with-history]: prints the settings now saved and the number of
// history entries.
Result<void> backup_restore(Args args) {
  auto path = option_value(args, "--in");
  if (!path) return fail("backup-restore needs --in FILE.", ErrorKind::InvalidInput);
  auto store = history::resolve_history_store();
  if (!store) return fail(store.error());
  if (auto restored = history::restore_backup(*path, has_flag(args, "--with-history"), *store,
                                              file_only_hooks());
      !restored) {
    return restored;
  }
  auto loaded = settings::load_settings();
  if (!loaded) return fail(loaded.error());
  auto entries =
      history::query_history(*store, history::kNoHistoryLimit, std::nullopt, std::nullopt);
  if (!entries) return fail(entries.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("settings");
  settings::write_app_settings(w, *loaded);
  w.key("historyEntries").number(static_cast<unsigned long long>(entries->size()));
  w.end_object();
  std::cout << out << "\n";
  return {};
}

TORVEL_DEVTOOL_COMMAND("backup-export", "--out FILE [--with-history]", backup_export);
TORVEL_DEVTOOL_COMMAND("backup-restore", "--in FILE [--with-history] (files only)", backup_restore);

}  // namespace
}  // namespace torvel::devtool
