// History, history export and backup commands.

#include <fmt/format.h>

#include "commands/launch_at_startup.h"
#include "commands/rows.h"
#include "commands/setup_snapshot.h"
#include "commands/user_paths.h"
#include "core/json/writer.h"
#include "history/backup.h"
#include "history/commands.h"
#include "history/history_export.h"
#include "history/history_json.h"
#include "history/store.h"
#include "settings/data_paths.h"
#include "settings/settings_store.h"

namespace torvel::commands {
namespace {

// Resolves the data paths anew on each call, so the store is opened for the history path in force
// at that moment. A failure to resolve them comes back as the Result's error, which each caller
// turns into a rejection.
Result<history::HistoryStore> current_store() {
  auto paths = settings::resolve_data_paths();
  if (!paths) return fail(paths.error());
  return history::history_store_for_path(paths->history_path);
}

// The common end of the commands that change the history: a fresh snapshot for the running
// program (which broadcasts it) and for the answer.
void refresh_and_answer(CommandCall& call) {
  const auto services = call.services();
  auto snapshot = refresh_setup_snapshot(services, kSnapshotHistory);
  if (!snapshot) return call.reject(snapshot.error().message);
  call.resolve_written(apply_snapshot_to_runtime(services, call.name(), *snapshot));
}

// Wraps one change to the history in the steps its commands share: open the store, run the body,
// then answer through refresh_and_answer. A failed open or a failed body rejects and returns at
// once, so the runtime is given no new snapshot for a change that did not succeed.
Handler changing(std::function<Result<void>(const history::HistoryStore&, CommandCall&)> body) {
  // The handler owns the body by move, since it runs long after this function's parameter is gone.
  return [body = std::move(body)](CommandCall& call) {
    auto store = current_store();
    if (!store) return call.reject(store.error().message);
    if (auto done = body(*store, call); !done) return call.reject(done.error().message);
    refresh_and_answer(call);
  };
}

// Only reads, so it answers with the found entries alone and leaves the running program's snapshot
// as it is.
void search(CommandCall& call) {
  auto store = current_store();
  if (!store) return call.reject(store.error().message);
  auto entries =
      history::search_history(*store, call.text("query"), call.optional_text("appFilter"),
                              call.optional_count("maxHistory"));
  if (!entries) return call.reject(entries.error().message);
  call.resolve_json(history::history_entries_to_json(*entries));
}

void list_processes(CommandCall& call) {
  auto store = current_store();
  if (!store) return call.reject(store.error().message);
  auto names = history::list_history_processes(*store);
  if (!names) return call.reject(names.error().message);
  // The array is written by hand into this string. With no names the loop adds nothing and the
  // page still gets an empty array, not null.
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& name : *names)
    w.string(name);
  w.end_array();
  call.resolve_json(std::move(out));
}

// Exports the entries the page sends, not those in the store, so the file holds just the selection
// the caller passed. The path check comes first, before anything is parsed or written.
void export_entries(CommandCall& call) {
  const std::string path = call.text("path");
  if (auto refused =
          refuse_unchosen_path(call.services(), call.window_label(), path, PathUse::Write)) {
    return call.reject(*refused);
  }
  // The parser takes JSON text, so the already parsed argument is turned back into text for it.
  auto entries = history::parse_history_entries_json(json::to_string(*call.value("entries")));
  if (!entries) {
    return call.reject(ipc::invalid_argument_text(call.name(), "entries", entries.error().message));
  }
  auto written = history::export_history(path, call.text("format"), *entries);
  if (!written) return call.reject(written.error().message);
  // The answer is the number export_history returned, and its decimal text is already valid JSON:
  // 12 becomes 12, without quotes.
  call.resolve_json(std::to_string(*written));
}

void export_backup(CommandCall& call) {
  const std::string path = call.text("path");
  const auto services = call.services();
  if (auto refused = refuse_unchosen_path(services, call.window_label(), path, PathUse::Write)) {
    return call.reject(*refused);
  }
  // Only the settings are taken from this snapshot. The history reaches the backup through the
  // store below.
  auto current = refresh_setup_snapshot(services, kSettingsOnlyHistory);
  if (!current) return call.reject(current.error().message);
  auto store = current_store();
  if (!store) return call.reject(store.error().message);
  auto exported =
      history::export_backup(path, call.flag("includeHistory"), current->settings, *store);
  if (!exported) return call.reject(exported.error().message);
  call.resolve_null();
}

// The restore itself runs in the history module, which reaches the running program only through
// the hooks set up here. They capture this function's locals by reference, so they must not be
// called after it returns.
void restore_backup(CommandCall& call) {
  const std::string path = call.text("path");
  const auto services = call.services();
  if (auto refused = refuse_unchosen_path(services, call.window_label(), path, PathUse::Read)) {
    return call.reject(*refused);
  }
  auto store = current_store();
  if (!store) return call.reject(store.error().message);

  // Filled by the apply_settings_to_runtime hook and read after the restore, to carry the answer
  // out of the callback.
  std::optional<std::string> restored;
  history::RuntimeHooks hooks;
  hooks.current_settings = [&services]() -> Result<settings::AppSettings> {
    auto snapshot = refresh_setup_snapshot(services, kSnapshotHistory);
    if (!snapshot) return fail(snapshot.error());
    return std::move(snapshot->settings);
  };
  hooks.persist_settings = [](const settings::AppSettings& next) {
    return settings::persist_settings(next);
  };
  hooks.apply_launch_at_startup = [&services](bool enabled) {
    return apply_launch_at_startup(services.autostart.get(), enabled);
  };
  hooks.register_recipe_picker_hotkey = [&services](const settings::RecipePickerHotkey& hotkey,
                                                    bool recipes_enabled) -> Result<void> {
    // Both the desktop services and this operation can be absent, so each is tested before the
    // call. The error goes back to the restore as a failed hook.
    if (!services.desktop || !services.desktop->register_recipe_picker_hotkey) {
      return fail(
          "Failed to register recipe picker hotkey: the recipe picker is not available "
          "in this build yet.");
    }
    return services.desktop->register_recipe_picker_hotkey(hotkey, recipes_enabled);
  };
  // Leaves its settings argument unused and builds a fresh snapshot instead, so the program and
  // the page receive the same state.
  hooks.apply_settings_to_runtime = [&](const settings::AppSettings&) -> Result<void> {
    auto snapshot = refresh_setup_snapshot(services, kSnapshotHistory);
    if (!snapshot) return fail(snapshot.error());
    restored = apply_snapshot_to_runtime(services, call.name(), *snapshot);
    return {};
  };
  auto done = history::restore_backup(path, call.flag("restoreHistory"), *store, hooks);
  if (!done) return call.reject(done.error().message);
  // A restore can succeed without having called the last hook. Then there is no answer to send,
  // and reading the empty optional below would be undefined.
  if (!restored) return call.reject("Backup restore finished without a new snapshot.");
  call.resolve_written(std::move(*restored));
}

}  // namespace

// The rows that hand a snapshot to the running program need both managers and runtime. Searching,
// listing and the backup export ask for the managers only, while export_history keeps the default
// because it works on the page's own entries.
void add_history_rows(CommandTable& table) {
  constexpr auto kRuntime = Needs::ManagersAndRuntime;
  table.set("clear_history",
            CommandRow(changing([](const history::HistoryStore& store, CommandCall&) {
                         return history::delete_history_entries(store);
                       }),
                       kRuntime));
  table.set("delete_history_entry",
            CommandRow(changing([](const history::HistoryStore& store, CommandCall& call) {
                         return history::delete_history_entry(store, call.text("entryId"));
                       }),
                       kRuntime));
  table.set("correct_history_entry",
            CommandRow(changing([](const history::HistoryStore& store, CommandCall& call) {
                         return history::correct_history_entry(store, call.text("entryId"),
                                                               call.text("correctedText"));
                       }),
                       kRuntime));
  table.set("search_history", CommandRow(search, Needs::Managers));
  table.set("list_history_processes", CommandRow(list_processes, Needs::Managers));
  table.set("export_history", CommandRow(export_entries));
  table.set("export_backup", CommandRow(export_backup, Needs::Managers));
  table.set("restore_backup", CommandRow(restore_backup, kRuntime));
}

}  // namespace torvel::commands
