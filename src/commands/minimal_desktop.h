#pragma once

// The desktop side of the commands while no desktop runtime (overlay, mascot, shortcuts) is part
// of the build, and for torvel_devtool and tests: applying a snapshot only broadcasts it as
// "setup-changed-event" through the context's emitter; redraws and shortcut registration are
// no-ops that succeed; opening the recipe picker keeps the window in front as its target.

#include <memory>

#include "commands/command_table.h"

namespace torvel::commands {

std::shared_ptr<const DesktopServices> minimal_desktop_services(const CommandContext& context);

}  // namespace torvel::commands
