#pragma once

// Beginning one dictation: the setup check, the target window, a new debug record, the
// microphone, and the recording stored in the coordinator with the state "Listening".

#include "core/result.h"
#include "dictation/dictation_context.h"

namespace torvel::dictation {

inline constexpr std::string_view kDataDirectoryUnavailable =
    "Unable to resolve Torvel data directory.";

// Opens the debug record of a dictation aimed at `target`: its context and application type.
void begin_dictation_debug(const DictationPorts& ports,
                           const transcription::DictationSettings& settings,
                           const InsertionTarget& target);

// The stored state: "Listening", or "NoMicrophone" / "Error" when recording could not start. An
// error means nothing was stored: settings unreadable, the coordinator's lock broken, or a
// dictation still being processed.
Result<ControllerSnapshot> start_native_dictation(DictationContext& context);

}  // namespace torvel::dictation
