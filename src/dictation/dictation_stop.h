#pragma once

// What the hotkey's release and the "stop_dictation" command share once the recording is
// finished and the state is "Processing": settings, trim, the length check, the recording kept
// for a retry, then the pipeline.

#include <optional>
#include <string>

#include "core/result.h"
#include "dictation/dictation_context.h"
#include "dictation/pipeline.h"

namespace torvel::dictation {

// Stops the microphone and takes its samples; what its stream reported meanwhile (a lost
// device) goes into the dictation's debug record.
transcription::RecordedAudio finish_active_recorder(MicrophoneSession& recorder);

struct StopResult {
  Result<ControllerSnapshot> snapshot;
  // Set when the dictation's settings could not be loaded; the state "Error" with this text is
  // stored then and the recording is kept for a retry.
  std::optional<Error> settings_error;
};

// `microphone_gave_no_sound`: the session's MicrophoneSession::gave_no_sound after finishing.
StopResult process_finished_recording(DictationContext& context,
                                      transcription::RecordedAudio recording,
                                      std::optional<std::string> started_at, InsertionTarget target,
                                      PipelineEntry entry, bool microphone_gave_no_sound = false);

}  // namespace torvel::dictation
