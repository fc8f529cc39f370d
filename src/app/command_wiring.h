#pragma once

// Connects the command dispatcher to the running application: pages' calls go to it, its events
// go to every window, and the services only the desktop program has (launch at login, the file
// chooser's paths) are added to the build's services.

#include "commands/dispatcher.h"
#include "shell/app.h"

namespace torvel::app {

commands::CommandServices app_command_services();

// Called from the setup hook, once the application exists.
void connect_commands(commands::Dispatcher& dispatcher, shell::App& app);

}  // namespace torvel::app
