#pragma once

// Running the pipeline again on the last kept recording with the settings as they are now. The
// result is never pasted: it waits as pending text.

#include "core/result.h"
#include "dictation/dictation_context.h"

namespace torvel::dictation {

inline constexpr std::string_view kNoRecentDictation = "There's no recent dictation to retry.";

// The pipeline's retry entry: the full snapshot after the final state is stored.
Result<FullSnapshot> retry_dictation_pipeline(DictationContext& context);

// The body of "retry_last_dictation" on a blocking worker: the retry, then the snapshot applied
// to the running program. A failure that escapes is answered "Retry worker thread panicked: …".
Result<FullSnapshot> retry_last_dictation(DictationContext& context);

}  // namespace torvel::dictation
