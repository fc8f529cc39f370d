#pragma once

// Remembers the size, position and maximised state of the windows (not the overlay or the
// mascot) in the window-state file, restores them when a window is built and saves them at exit.

#include <string>

#include "shell/builder.h"

namespace torvel::app {

shell::Plugin make_window_state_plugin(std::string identifier);

}  // namespace torvel::app
