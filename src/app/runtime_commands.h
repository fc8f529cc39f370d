#pragma once

// The desktop runtime's side of the page commands: the overlay and mascot payloads, the main
// window, the mascot's menu, the dictionary notice, the picker's shortcut and the settings apply.

#include <memory>

#include "app/desktop_runtime.h"
#include "commands/dispatcher.h"
#include "shell/app.h"

namespace torvel::app {

std::shared_ptr<const commands::DesktopServices> runtime_desktop_services(
    shell::App& app, std::shared_ptr<DesktopRuntime> runtime,
    const commands::CommandContext& context);

// Hands the registered runtime's services to the dispatcher; nothing when no runtime runs.
void connect_runtime_commands(commands::Dispatcher& dispatcher, shell::App& app);

}  // namespace torvel::app
