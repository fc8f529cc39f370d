/*
 * Carries a finished recording to the pipeline, or to a stored state that explains why it went no
 * further. Settings are loaded first because trimming needs them, the length is judged after
 * trimming, and a retry copy is stored before the pipeline takes the samples. The microphone has
 * to be finished beforehand, since the code works on a complete recording.
 */
#include "dictation/dictation_stop.h"

#include <fmt/format.h>

#include <utility>

#include "core/log.h"
#include "dictation/recording_trim.h"

namespace torvel::dictation {
namespace {

Result<void> keep_for_retry(TranscriptionCoordinator& coordinator,
                            const transcription::RecordedAudio& recording,
                            const std::optional<std::string>& started_at,
                            const InsertionTarget& target) {
  // Copies the samples, because the caller still needs its own, and replaces the recording kept
  // earlier. If the coordinator cannot be changed, the earlier one stays.
  auto state = change_coordinator(coordinator);
  if (!state) return fail(state.error());
  (*state)->last_recording =
      LastRecording{recording.samples, recording.sample_rate, started_at, target};
  return {};
}

}  // namespace

transcription::RecordedAudio finish_active_recorder(MicrophoneSession& recorder) {
  transcription::RecordedAudio audio = recorder.finish();
  // Read after finishing, so that errors from the stopping itself are included. They go into
  // whichever debug record is current, so this must run before another dictation begins.
  for (auto& error : recorder.stream_errors())
    record_debug_error(std::move(error));
  return audio;
}

StopResult process_finished_recording(DictationContext& context,
                                      transcription::RecordedAudio recording,
                                      std::optional<std::string> started_at, InsertionTarget target,
                                      PipelineEntry entry, bool microphone_gave_no_sound) {
  StageClock stages;  // the key-up's, when it runs on the hotkey's behalf
  auto& coordinator = *context.coordinator;
  auto loaded = context.ports.load_dictation_settings();
  log_stage("settings loaded", fmt::format("ok={}", loaded.has_value()));
  if (!loaded) {
    // Without settings the recording cannot be trimmed, but it is not thrown away: a long enough
    // one is kept untrimmed for a retry, and the state says what went wrong.
    if (recording.samples.size() >= minimum_dictation_samples(recording.sample_rate)) {
      // When keeping fails, no error state is stored; the caller gets both the failure and the
      // settings error.
      if (auto kept = keep_for_retry(coordinator, recording, started_at, target); !kept) {
        return {fail(kept.error()), loaded.error()};
      }
    }
    // A recording too short to keep also reaches this point: it is dropped, but the settings error
    // is still recorded and shown.
    record_debug_error(loaded.error().message);
    return {set_controller_state(coordinator,
                                 error_controller_state(loaded.error().message, instant_metrics())),
            loaded.error()};
  }

  // Trimming changes the recording in place, so the original length is saved for the log and for
  // choosing the no-speech message.
  const std::size_t raw_samples = recording.samples.size();
  context.ports.trim_silence(recording, loaded->settings.vad_threshold,
                             loaded->settings.hangover_ms);
  log_stage("recording trimmed",
            fmt::format("samples={} of={}", recording.samples.size(), raw_samples));
  // A long recording of silence can end up here once trimmed. The retry copy of an earlier
  // dictation is left untouched, because this one has not been stored.
  if (recording.samples.size() < minimum_dictation_samples(recording.sample_rate)) {
    // Not one frame from the device in all that time is not silence in the room: say so.
    const char* message = microphone_gave_no_sound
                              ? kMicrophoneGaveNoSound
                              : no_speech_message(raw_samples, recording.sample_rate);
    return {set_controller_state(coordinator, no_speech_controller_state(message)), std::nullopt};
  }
  // The retry copy holds the trimmed samples and is stored before the pipeline starts, so it is
  // there whatever the pipeline returns.
  if (auto kept = keep_for_retry(coordinator, recording, started_at, target); !kept) {
    return {fail(kept.error()), std::nullopt};
  }
  // A pipeline failure is carried in the snapshot; settings_error stays empty, so the caller can
  // tell the two apart.
  return {run_dictation_pipeline(context,
                                 PipelineInput{std::move(recording), std::move(*loaded),
                                               std::move(started_at), std::move(target)},
                                 entry),
          std::nullopt};
}

}  // namespace torvel::dictation
