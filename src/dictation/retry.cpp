/*
 * Runs the pipeline again on a copy of the last recording with freshly loaded settings.
 * retry_last_dictation wraps retry_dictation_pipeline: it applies a successful snapshot to the
 * runtime and turns a thrown exception into a failed result. The coordinator's lock is held only
 * for short state changes, not while the settings load or the pipeline runs.
 */
#include "dictation/retry.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "dictation/dictation_start.h"
#include "dictation/overlay_state.h"
#include "dictation/pipeline.h"

namespace torvel::dictation {

Result<FullSnapshot> retry_dictation_pipeline(DictationContext& context) {
  auto& ports = context.ports;
  auto& coordinator = *context.coordinator;

  // The busy check and the switch to "Processing" share one lock hold, so two retries (or a
  // retry and a start) never run together.
  LastRecording recording;
  ControllerSnapshot before;
  {
    auto state = change_coordinator(coordinator);
    if (!state) return fail(state.error());
    if (is_busy_state((*state)->controller.state)) return fail(std::string(kStillWorking));
    if (!(*state)->last_recording) return fail(std::string(kNoRecentDictation));
    // Copied, not moved, so the coordinator still has the recording if this retry fails.
    recording = *(*state)->last_recording;
    before = (*state)->controller;
    (*state)->controller = processing_controller_state();
  }

  auto loaded = ports.load_dictation_settings();
  // The lock was free during the load, so the old snapshot returns only if the state still says
  // processing; a different state stored meanwhile is kept.
  if (!loaded) {
    // Nothing ran: the state goes back to what it was.
    if (auto state = change_coordinator(coordinator);
        state && (*state)->controller.state == kStateProcessing) {
      (*state)->controller = std::move(before);
    }
    return fail(loaded.error());
  }

  // Must come before the pipeline call, which moves the settings and the target away.
  begin_dictation_debug(ports, *loaded, recording.target);
  set_debug_session_status("processing");
  auto processing = set_controller_state(coordinator, processing_controller_state());
  if (!processing) return fail(processing.error());
  render_overlay_for_snapshot(context, *processing);
  ports.emit_controller_changed(*processing);

  auto final_state = run_dictation_pipeline(
      context,
      PipelineInput{
          transcription::RecordedAudio{std::move(recording.samples), recording.sample_rate},
          std::move(*loaded), std::move(recording.started_at), std::move(recording.target)},
      PipelineEntry::Retry);
  if (!final_state) return fail(final_state.error());
  ControllerSnapshot controller = std::move(*final_state);
  // If the lock cannot be taken, the flag keeps the value the pipeline returned.
  if (auto state = coordinator.lock()) {
    controller.retry_available = (*state)->last_recording.has_value();
  }
  return ports.full_snapshot(std::move(controller), 100);
}

Result<FullSnapshot> retry_last_dictation(DictationContext& context) {
  try {
    auto snapshot = retry_dictation_pipeline(context);
    // Inside the try block, so an exception thrown while applying the settings is also answered as
    // a failed retry.
    if (snapshot) context.ports.apply_settings_to_runtime(*snapshot);
    return snapshot;
  } catch (const std::exception& error) {
    // Both the stored error state and the returned failure carry this text. The state is replaced
    // only while it is busy and no recorder is active, so a recording that is running keeps its
    // own state.
    std::string message = fmt::format("Retry worker thread panicked: {}", error.what());
    // The retry had switched to "Processing"; it must not stay there.
    if (auto state = change_coordinator(*context.coordinator);
        state && is_busy_state((*state)->controller.state) && !(*state)->active_recorder) {
      (*state)->controller = error_controller_state(message, instant_metrics());
    }
    return fail(std::move(message));
  }
}

}  // namespace torvel::dictation
