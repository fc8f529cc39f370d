#pragma once

// The dictation runtime's services that the command layer provides: full snapshots, the events
// to the pages, the runtime's settings apply and the overlay. Used by the dictation rows for
// every call and by the desktop runtime for the controller thread.

#include <memory>
#include <optional>

#include "commands/command_table.h"
#include "dictation/dictation_context.h"
#include "insertion/instructions.h"

namespace torvel::commands {

// Binds the page-facing services of `ports` to this command context (which outlives them).
void bind_command_ports(dictation::DictationPorts& ports, const CommandContext& context);

// Registers a dictation state with the commands: the dictation rows work on it, and the pages
// read its controller and whether a retry is possible.
void register_dictation(CommandContext& context,
                        std::shared_ptr<const dictation::DictationContext> state);

// The registered dictation state with this call's page services bound; nothing before the
// program registered it.
std::optional<dictation::DictationContext> dictation_for_call(CommandCall& call);

// The spoken instruction's services over the dictation runtime of `context` (its ports already
// bound): the settings of a fresh full snapshot, its microphone, silence trim and speech model.
insertion::InstructionServices instruction_services(const dictation::DictationContext& context);

}  // namespace torvel::commands
