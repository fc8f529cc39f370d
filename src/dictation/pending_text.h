#pragma once

// The three actions on text that could not be pasted: paste it into its window, copy it, or drop
// it. Each ends with the state back at "Idle" and answers the whole snapshot, applied to the
// running program.

#include "core/result.h"
#include "dictation/dictation_context.h"

namespace torvel::dictation {

inline constexpr std::string_view kNoPendingTarget =
    "The window for the pending text is not known. Copy the text instead.";

Result<FullSnapshot> insert_pending(DictationContext& context);
Result<FullSnapshot> copy_pending_to_clipboard(DictationContext& context);
Result<FullSnapshot> discard_pending(DictationContext& context);

}  // namespace torvel::dictation
