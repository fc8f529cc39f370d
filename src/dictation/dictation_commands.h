#pragma once

// The page's own controls for dictation: start and stop (with or without the pipeline), and the
// spoken-instruction recording of the recipe picker, kept apart from dictations.

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "dictation/dictation_context.h"

namespace torvel::dictation {

Result<FullSnapshot> start_dictation_command(DictationContext& context);
Result<FullSnapshot> stop_dictation_command(DictationContext& context, bool commit);

inline constexpr std::string_view kInstructionRecorderLockName = "Instruction recorder";

Result<void> start_instruction_recording(DictationContext& context);
// Never fails; a broken lock does nothing.
void cancel_instruction_recording();
// For the recipe picker's finish: the running instruction recorder, taken out of its slot.
Result<std::optional<MicrophoneSession>> take_instruction_recorder();

}  // namespace torvel::dictation
