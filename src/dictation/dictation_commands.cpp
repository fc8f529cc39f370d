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
namespace {

Guarded<std::optional<MicrophoneSession>>& instruction_recorder_slot() {
  static Guarded<std::optional<MicrophoneSession>> slot{std::string(kInstructionRecorderLockName)};
  return slot;
}

}  // namespace

Result<FullSnapshot> start_dictation_command(DictationContext& context) {
  auto& ports = context.ports;
  auto first = ports.full_snapshot(controller_snapshot(*context.coordinator), 1);
  if (!first || first->settings.sounds_enabled) ports.play_sound("dictation-start.wav");
  if (first) {
    const auto& ai = first->settings.ai_post_processing;
    if (ai.enabled && settings::normalize_cleanup_provider(ai.provider) == "local") {
      ports.start_local_warmup(ai, ports.refresh_after_warmup);
    }
  }
  auto started = start_native_dictation(context);
  if (!started) return fail(started.error());
  auto full = ports.full_snapshot(controller_snapshot(*context.coordinator), 100);
  if (!full) return full;
  ports.dictation_started(full->settings.transcription_engine);
  if (full->controller.state == kStateListening) {
    if (full->settings.mute_system_sounds_during_dictation) {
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
  if (ports.media_worker_started()) ports.resume_media();
  if (auto restored = ports.restore_system_audio(); !restored) {
    log_diagnostic_info(fmt::format("System audio restore failed while stopping dictation error={}",
                                    restored.error().message));
  }
  if (sounds) ports.play_sound("dictation-stop.wav");

  auto active = take_active_recording(coordinator);
  if (!active) return fail(active.error());
  if (!active->recorder) {
    auto stored = set_controller_state(coordinator, no_speech_controller_state(kNoActiveRecording));
    if (!stored) return fail(stored.error());
  } else {
    set_debug_session_status("processing");
    if (auto processing = set_controller_state(coordinator, processing_controller_state());
        !processing) {
      active->recorder->release();
      return fail(processing.error());
    }
    transcription::RecordedAudio recording = finish_active_recorder(*active->recorder);
    if (!commit) {
      auto stored = set_controller_state(coordinator, idle_controller_state());
      if (!stored) return fail(stored.error());
    } else {
      auto result =
          process_finished_recording(context, std::move(recording), std::move(active->started_at),
                                     std::move(active->target), PipelineEntry::StopCommand);
      if (result.settings_error) {
        if (result.snapshot) ports.emit_controller_changed(*result.snapshot);
        return fail(*result.settings_error);
      }
      if (!result.snapshot) return fail(result.snapshot.error());
    }
  }

  auto full = ports.full_snapshot(controller_snapshot(coordinator), 100);
  if (!full) return full;
  if (full->settings.sounds_enabled) {
    if (auto sound = outcome_sound(full->controller, commit)) ports.play_sound(*sound);
  }
  ports.track_dictation_outcome(*full, commit);
  ports.apply_settings_to_runtime(*full);
  return full;
}

Result<void> start_instruction_recording(DictationContext& context) {
  auto first = context.ports.full_snapshot(controller_snapshot(*context.coordinator), 1);
  if (!first) return fail(first.error());
  auto slot = instruction_recorder_slot().lock();
  if (!slot) return fail(slot.error());
  if (auto& held = slot->get()) {
    held->release();
    held.reset();
  }
  auto recorder = context.ports.start_microphone(first->settings.selected_microphone);
  if (!recorder) return fail(recorder.error());
  slot->get() = std::move(*recorder);
  log_diagnostic_info("instruction recording started");
  return {};
}

void cancel_instruction_recording() {
  auto slot = instruction_recorder_slot().lock();
  if (!slot) return;
  if (auto& held = slot->get()) {
    held->release();
    held.reset();
  }
}

Result<std::optional<MicrophoneSession>> take_instruction_recorder() {
  auto slot = instruction_recorder_slot().lock();
  if (!slot) return fail(slot.error());
  std::optional<MicrophoneSession> taken = std::move(slot->get());
  slot->get().reset();
  return taken;
}

}  // namespace torvel::dictation
