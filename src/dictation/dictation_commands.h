#pragma once

// The page's own controls for dictation: start and stop (with or without the pipeline). The recipe
// picker's spoken instruction records apart from dictations, in the insertion module's slot.

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "dictation/dictation_context.h"

namespace torvel::dictation {

Result<FullSnapshot> start_dictation_command(DictationContext& context);
Result<FullSnapshot> stop_dictation_command(DictationContext& context, bool commit);

}  // namespace torvel::dictation
