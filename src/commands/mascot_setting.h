#pragma once

// Switching the mascot on or off from outside the pages (its own context menu): the same save,
// snapshot and runtime apply as a settings save, so the pages and the runtime see the new value.

#include "commands/command_table.h"
#include "commands/setup_snapshot.h"
#include "core/result.h"

namespace torvel::commands {

// Saves `mascotEnabled` (nothing is saved when it already has that value), then applies a fresh
// snapshot to the runtime, which tells every page. Returns that snapshot.
Result<SetupSnapshot> set_mascot_enabled(const CommandContext& context, bool enabled);

}  // namespace torvel::commands
