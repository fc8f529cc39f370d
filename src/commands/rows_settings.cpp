// The settings area: save_settings replaces the whole settings record, makes launch at login
// follow it, applies the stored result to the running program and registers the recipe-picker
// shortcut again when it changed (putting the previous one back when the system refuses it).

#include <fmt/format.h>

#include "commands/launch_at_startup.h"
#include "commands/rows.h"
#include "commands/setup_snapshot.h"
#include "core/log.h"
#include "ipc/command_registry.h"
#include "settings/endpoint_confirmation.h"
#include "settings/settings_store.h"
#include "settings/wire/app_settings_wire.h"

namespace torvel::commands {
namespace {

bool same_shortcut(const settings::AppSettings& a, const settings::AppSettings& b) {
  const auto& x = a.recipe_picker_hotkey;
  const auto& y = b.recipe_picker_hotkey;
  return x.ctrl == y.ctrl && x.shift == y.shift && x.alt == y.alt &&
         x.virtual_key == y.virtual_key && a.recipes_enabled == b.recipes_enabled;
}

Result<void> register_shortcut(const CommandServices& services,
                               const settings::RecipePickerHotkey& hotkey, bool recipes_enabled) {
  if (!services.desktop || !services.desktop->register_recipe_picker_hotkey) {
    return fail(
        "Failed to register recipe picker hotkey: the recipe picker is not available in this "
        "build yet.");
  }
  return services.desktop->register_recipe_picker_hotkey(hotkey, recipes_enabled);
}

void save_settings(CommandCall& call) {
  const auto services = call.services();
  auto next = settings::deserialize_app_settings(*call.value("settings"));
  if (!next) {
    return call.reject(ipc::invalid_argument_text(call.name(), "settings", next.error().message));
  }
  auto before = refresh_setup_snapshot(services, kSnapshotHistory);
  if (!before) return call.reject(before.error().message);
  const settings::AppSettings previous = std::move(before->settings);
  log_diagnostic_info(
      fmt::format("save_settings start previous_mascot_enabled={} next_mascot_enabled={} "
                  "previous_launch_at_startup={} next_launch_at_startup={}",
                  previous.mascot_enabled, next->mascot_enabled, previous.launch_at_startup,
                  next->launch_at_startup));

  if (auto saved = persist_settings_and_apply_autostart(services.autostart.get(), previous, *next);
      !saved) {
    return call.reject(saved.error().message);
  }
  log_diagnostic_info("save_settings persistence complete");
  // A clean-up endpoint the user typed and saved here, or the Elvar service they turned on, is
  // one they chose.
  if (auto confirmed = settings::confirm_changed_destinations(previous, *next); !confirmed) {
    return call.reject(confirmed.error().message);
  }

  auto reloaded = refresh_setup_snapshot(services, kSnapshotHistory);
  if (!reloaded) return call.reject(reloaded.error().message);
  log_diagnostic_info(
      fmt::format("save_settings reload complete mascot_enabled={} "
                  "controller_state={}",
                  reloaded->settings.mascot_enabled, reloaded->controller.state));
  std::string answer = apply_snapshot_to_runtime(services, call.name(), *reloaded);
  log_diagnostic_info("save_settings apply_and_emit complete");

  // Stored before against stored after, so normalised values compare alike.
  if (same_shortcut(previous, reloaded->settings)) return call.resolve_written(std::move(answer));
  auto registered = register_shortcut(services, reloaded->settings.recipe_picker_hotkey,
                                      reloaded->settings.recipes_enabled);
  if (registered) return call.resolve_written(std::move(answer));

  // The system refused the new shortcut: the previous one and its switch come back, every other
  // change of this save stays. Only these two fields are written, under the settings lock.
  auto restored = settings::update_settings([&previous](settings::AppSettings& current) {
    current.recipe_picker_hotkey = previous.recipe_picker_hotkey;
    current.recipes_enabled = previous.recipes_enabled;
    return Result<void>{};
  });
  if (!restored) return call.reject(restored.error().message);
  (void)register_shortcut(services, previous.recipe_picker_hotkey, previous.recipes_enabled);
  auto refreshed = refresh_setup_snapshot(services, kSnapshotHistory);
  if (!refreshed) return call.reject(refreshed.error().message);
  (void)apply_snapshot_to_runtime(services, call.name(), *refreshed);
  call.reject(fmt::format(
      "The Recipes shortcut could not be registered, so the previous shortcut was restored: {}",
      registered.error().message));
}

}  // namespace

void add_settings_rows(CommandTable& table) {
  table.set("save_settings", CommandRow(save_settings, Needs::ManagersAndRuntime));
}

}  // namespace torvel::commands
