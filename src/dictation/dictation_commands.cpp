/*
 * Wraps the native start and the stop pipeline in sounds, media control and runtime updates, and
 * returns a full snapshot. Both commands read the coordinator again after the state has changed,
 * so the result shows what was really stored. Stop first gives audio back, then takes the
 * recording out of the shared state, marks it as processing, finishes the microphone and handles
 * the samples.
 */
#include "dictation/dictation_commands.h"

#include <utility>

#include <fmt/format.h>

#include "core/guarded.h"
#include "core/log.h"
#include "core/text.h"
#include "dictation/controller_loop.h"
#include "dictation/dictation_start.h"
#include "dictation/dictation_stop.h"
#include "settings/normalize.h"

namespace torvel::dictation {
Result<FullSnapshot> start_dictation_command(DictationContext& context) {
  auto& ports = context.ports;
  auto first = ports.full_snapshot(controller_snapshot(*context.coordinator), 1);
  // If the settings cannot be read, the sound plays anyway; only a setting that was read can
  // silence it.
  if (!first || first->settings.sounds_enabled) ports.play_sound("dictation-start.wav");
  if (first) {
    const auto& ai = first->settings.ai_post_processing;
    // The provider name is normalized before the comparison, and the warm-up is requested before
    // the microphone opens, so the two can overlap.
    if (ai.enabled && settings::normalize_cleanup_provider(ai.provider) == "local") {
      ports.start_local_warmup(ai, ports.refresh_after_warmup);
    }
  }
  auto started = start_native_dictation(context);
  if (!started) return fail(started.error());
  auto full = ports.full_snapshot(controller_snapshot(*context.coordinator), 100);
  if (!full) return full;
  ports.dictation_started(full->settings.transcription_engine);
  // The start also succeeds with a stored error or missing-microphone state, so audio is muted and
  // media paused only when recording really began.
  if (full->controller.state == kStateListening) {
    if (full->settings.mute_system_sounds_during_dictation) {
      // A failed mute is only logged; the dictation goes on with the system sounds audible.
      if (auto muted = ports.mute_system_audio(); !muted) {
        log_diagnostic_info(fmt::format(
            "System audio mute failed while starting dictation error={}", muted.error().message));
      }
    }
    if (full->settings.pause_media_during_dictation) ports.pause_media();
  }
  ports.apply_settings_to_runtime(*full);
  return full;
}

Result<FullSnapshot> stop_dictation_command(DictationContext& context, bool commit) {
  auto& ports = context.ports;
  auto& coordinator = *context.coordinator;
  auto first = ports.full_snapshot(controller_snapshot(coordinator), 1);
  const bool sounds = !first || first->settings.sounds_enabled;
  // Media and system audio are restored before the recorder is looked at, so they come back even
  // when there is nothing to stop.
  if (ports.media_worker_started()) ports.resume_media();
  if (auto restored = ports.restore_system_audio(); !restored) {
    log_diagnostic_info(fmt::format("System audio restore failed while stopping dictation error={}",
                                    restored.error().message));
  }
  // Comes after the restore, because a mute still in force could swallow the sound.
  if (sounds) ports.play_sound("dictation-stop.wav");

  auto active = take_active_recording(coordinator);
  if (!active) return fail(active.error());
  if (!active->recorder && active->pipeline_running) {
    // A second stop while the first one's pipeline runs changes nothing: that pipeline owns the
    // state until it ends, so a new start stays refused and never records unseen.
    log_diagnostic_info("stop dictation ignored while the last recording is processed");
    return ports.full_snapshot(controller_snapshot(coordinator), 100);
  }
  if (!active->recorder) {
    auto stored = set_controller_state(coordinator, no_speech_controller_state(kNoActiveRecording));
    if (!stored) return fail(stored.error());
  } else {
    set_debug_session_status("processing");
    if (auto processing = set_controller_state(coordinator, processing_controller_state());
        !processing) {
      // The recorder has already left the shared state, so this path has to release it itself.
      active->recorder->release();
      return fail(processing.error());
    }
    transcription::RecordedAudio recording = finish_active_recorder(*active->recorder);
    // Without commit the finished samples are dropped: no trimming, no retry copy and no pipeline,
    // just the idle state.
    if (!commit) {
      auto stored = set_controller_state(coordinator, idle_controller_state());
      if (!stored) return fail(stored.error());
    } else {
      auto result = process_finished_recording(
          context, std::move(recording), std::move(active->started_at), std::move(active->target),
          PipelineEntry::StopCommand, active->recorder->gave_no_sound());
      if (result.settings_error) {
        // The caller receives an error instead of a snapshot here, so the stored state is sent out
        // separately.
        if (result.snapshot) ports.emit_controller_changed(*result.snapshot);
        return fail(*result.settings_error);
      }
      if (!result.snapshot) return fail(result.snapshot.error());
    }
  }

  auto full = ports.full_snapshot(controller_snapshot(coordinator), 100);
  if (!full) return full;
  // The setting is read afresh, so a change made while the pipeline ran already applies to the
  // outcome sound.
  if (full->settings.sounds_enabled) {
    if (auto sound = outcome_sound(full->controller, commit)) ports.play_sound(*sound);
  }
  ports.track_dictation_outcome(*full, commit);
  ports.apply_settings_to_runtime(*full);
  return full;
}

}  // namespace torvel::dictation
