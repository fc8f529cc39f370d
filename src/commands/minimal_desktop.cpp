#include "commands/minimal_desktop.h"

#include "commands/setup_snapshot.h"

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
  return desktop;
}

}  // namespace torvel::commands
