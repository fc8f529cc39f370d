#include "app/command_wiring.h"

#include <filesystem>

#include "commands/minimal_desktop.h"
#include "platform/autostart.h"
#include "shell/chosen_paths.h"

namespace torvel::app {

commands::CommandServices app_command_services() {
  auto services = commands::default_command_services();
  // The entry must name this program's file: "/proc/self/exe" would name whatever process reads
  // the entry at login.
  std::error_code ignored;
  services.autostart = platform::make_xdg_autostart(
      "Torvel", std::filesystem::read_symlink("/proc/self/exe", ignored));
  services.path_was_chosen = [](const std::string& window, const std::filesystem::path& path) {
    return shell::was_path_chosen(window, path);
  };
  return services;
}

void connect_commands(commands::Dispatcher& dispatcher, shell::App& app) {
  auto& context = dispatcher.context();
  context.set_emitter([&app](const std::string& event, const std::string& payload) {
    app.emit_all(event, payload);
  });
  // The desktop runtime replaces this with its own services once it has started.
  if (!context.services().desktop) context.set_desktop(commands::minimal_desktop_services(context));
  context.set_managers_ready(true);
}

}  // namespace torvel::app
