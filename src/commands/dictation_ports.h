#pragma once

// The dictation runtime's services that the command layer provides: full snapshots, the events
// to the pages, the runtime's settings apply and the overlay. Used by the dictation rows for
// every call and by the desktop runtime for the controller thread.

#include "commands/command_table.h"
#include "dictation/dictation_context.h"

namespace torvel::commands {

// Binds the page-facing services of `ports` to this command context (which outlives them).
void bind_command_ports(dictation::DictationPorts& ports, const CommandContext& context);

}  // namespace torvel::commands
