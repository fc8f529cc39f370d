#pragma once

// The one start-up path of the desktop program.

namespace torvel::app {

// Installs the fatal-error hook, builds the configuration on its own thread, cleans the
// window-state file, configures the framework and runs the event loop. Returns the exit code:
// 0 for a requested exit or a start that handed over to the running instance, 1 when the
// application cannot be built, 101 for a fatal error.
int run();

}  // namespace torvel::app
