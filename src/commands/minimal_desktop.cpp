#include "commands/minimal_desktop.h"

#include "commands/setup_snapshot.h"
#include "insertion/desktop.h"
#include "insertion/selection_prompt.h"
#include "settings/settings_store.h"

namespace torvel::commands {

std::shared_ptr<const DesktopServices> minimal_desktop_services(const CommandContext& context) {
  auto desktop = std::make_shared<DesktopServices>();
  const CommandContext* events = &context;
  desktop->apply_settings_to_runtime = [events](const SetupSnapshot&, const std::string& json) {
    emit_setup_changed(*events, json);
  };
  desktop->render_overlay = [](const ipc::ControllerSnapshot&, bool) {};
  desktop->register_recipe_picker_hotkey = [](const settings::RecipePickerHotkey&,
                                              bool) -> Result<void> { return {}; };
  // No picker window to show: opening keeps the window in front as the target of the next run,
  // as the picker does, and closing has nothing to hide.
  desktop->open_recipe_picker = []() -> Result<void> {
    auto settings = settings::load_settings();
    if (!settings) return fail(settings.error());
    if (!settings->recipes_enabled) return fail("Recipes are turned off in Torvel settings.");
    auto current = insertion::current_desktop();
    if (!current) return fail(current.error());
    insertion::remember_selection_target(insertion::capture_foreground_window(*current));
    return {};
  };
  desktop->cancel_recipe_picker = []() -> Result<void> { return {}; };
  return desktop;
}

}  // namespace torvel::commands
