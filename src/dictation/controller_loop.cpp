#include "dictation/controller_loop.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/json/float_format.h"
#include "core/log.h"
#include "dictation/dictation_start.h"
#include "dictation/dictation_stop.h"
#include "dictation/overlay_state.h"
#include "settings/normalize.h"

namespace torvel::dictation {

namespace {

using Clock = std::chrono::steady_clock;

struct PollLogRecord {
  std::string state;
  bool pending = false;
  Clock::time_point written;
};

Guarded<std::optional<PollLogRecord>>& poll_log_record() {
  static Guarded<std::optional<PollLogRecord>> record("Controller poll log");
  return record;
}

// One line per state and pending flag every two seconds.
void log_poll(const ControllerSnapshot& snapshot) {
  auto record = poll_log_record().lock();
  if (!record) return;
  const auto now = Clock::now();
  auto& last = record->get();
  if (last && last->state == snapshot.state && last->pending == snapshot.pending_text_available &&
      std::chrono::duration_cast<std::chrono::seconds>(now - last->written).count() < 2) {
    return;
  }
  last = PollLogRecord{snapshot.state, snapshot.pending_text_available, now};
  std::string signal =
      snapshot.signal_level ? "Some(" + json::format_f64(*snapshot.signal_level) + ")" : "None";
  log_diagnostic_info(fmt::format("controller poll state={} pending={} signal={}", snapshot.state,
                                  snapshot.pending_text_available, signal));
}

void redraw(DictationContext& context, const ControllerSnapshot& snapshot) {
  render_controller_overlay(context.ports, cached_or_default_settings(*context.runtime_settings),
                            snapshot);
}

void reset_hotkey(const DictationPorts& ports) {
  if (ports.reset_hotkey_state) ports.reset_hotkey_state();
}

// The pill says "Listening" as soon as the key goes down: the sound, the mute, the media pause,
// the settings read, the target capture (a browser's address may take seconds) and the microphone
// all come after it, and the start redraws the state it stored once they are done. A pill already
// on screen keeps its old size until the next geometry step, which the start would hold up, so
// that step runs at once. A dictation still being processed refuses the start and keeps its pill.
void show_listening_at_once(DictationContext& context) {
  const std::string stored = controller_snapshot(*context.coordinator).state;
  if (stored == kStateProcessing || stored == kStateDetorveling) return;
  show_transient_state(context, kStateListening);
  context.ports.overlay_geometry_tick();
}

void stop_failed(DictationContext& context) {
  log_diagnostic_info("stop dictation failed");
  show_transient_state(context, kStateError);
}

}  // namespace

void restore_after_dictation(const DictationPorts& ports) {
  if (ports.media_worker_started()) ports.resume_media();
  if (auto restored = ports.restore_system_audio(); !restored) {
    log_diagnostic_info(
        fmt::format("System audio restore failed while stopping native dictation error={}",
                    restored.error().message));
  }
}

void handle_activation(DictationContext& context) {
  auto& ports = context.ports;
  log_diagnostic_info("hotkey activated");
  show_listening_at_once(context);
  if (auto settings = cached_app_settings(*context.runtime_settings); !settings) {
    ports.play_sound("dictation-start.wav");
  } else {
    if (settings->sounds_enabled) ports.play_sound("dictation-start.wav");
    if (settings->mute_system_sounds_during_dictation) {
      if (auto muted = ports.mute_system_audio(); !muted) {
        log_diagnostic_info(
            fmt::format("System audio mute failed while starting native dictation error={}",
                        muted.error().message));
      }
    }
    if (settings->pause_media_during_dictation) ports.pause_media();
    const auto& ai = settings->ai_post_processing;
    if (ai.enabled && settings::normalize_cleanup_provider(ai.provider) == "local") {
      ports.start_local_warmup(ai, ports.refresh_after_warmup);
    }
  }

  auto started = start_native_dictation(context);
  if (!started) {
    log_diagnostic_info(fmt::format("start dictation failed error={}", started.error().message));
    restore_after_dictation(ports);
    reset_hotkey(ports);
    show_transient_state(context, kStateError);
    return;
  }
  log_diagnostic_info(fmt::format("start dictation ok state={}", started->state));
  if (started->state != kStateListening) {
    restore_after_dictation(ports);
    reset_hotkey(ports);
  }
  redraw(context, *started);
  ports.emit_controller_changed(*started);
  if (started->state == kStateListening) {
    if (auto full = ports.full_snapshot(controller_snapshot(*context.coordinator), 1)) {
      ports.dictation_started(full->settings.transcription_engine);
    }
  }
}

void handle_deactivation(DictationContext& context) {
  // Every stage from here to the paste and the outcome is logged with its time from the key-up.
  StageClock stages;
  auto& ports = context.ports;
  auto& coordinator = *context.coordinator;
  log_diagnostic_info("hotkey deactivated");
  // Both are handed to threads of their own and run beside the processing.
  restore_after_dictation(ports);
  auto settings = cached_app_settings(*context.runtime_settings);
  if (!settings || settings->sounds_enabled) ports.play_sound("dictation-stop.wav");
  log_stage("audio handed back");
  show_transient_state(context, kStateProcessing);
  log_stage("processing shown");

  auto active = take_active_recording(coordinator);
  if (!active) return stop_failed(context);
  if (!active->recorder && active->pipeline_running) {
    // The pipeline of an earlier recording still runs and owns the state.
    log_diagnostic_info("stop dictation ignored while the last recording is processed");
    return;
  }
  if (!active->recorder) {
    auto stored = set_controller_state(coordinator, no_speech_controller_state(kNoActiveRecording));
    if (!stored) return stop_failed(context);
    return finish_hotkey_outcome(context, *stored);
  }
  set_debug_session_status("processing");
  if (auto processing = set_controller_state(coordinator, processing_controller_state());
      !processing) {
    active->recorder->release();
    return stop_failed(context);
  }
  transcription::RecordedAudio recording = finish_active_recorder(*active->recorder);
  log_stage("recording stopped", fmt::format("samples={}", recording.samples.size()));
  auto result = process_finished_recording(
      context, std::move(recording), std::move(active->started_at), std::move(active->target),
      PipelineEntry::Hotkey, active->recorder->gave_no_sound());
  if (!result.snapshot) return stop_failed(context);
  finish_hotkey_outcome(context, *result.snapshot);
  log_stage("outcome shown", fmt::format("state={}", result.snapshot->state));
}

std::optional<std::string_view> outcome_sound(const ControllerSnapshot& snapshot,
                                              bool transcript_counts) {
  if (snapshot.state == kStateFocusLost || snapshot.pending_text_available) return "popo-lock.wav";
  if (snapshot.state == kStateNoMicrophone || snapshot.state == kStateNoSpeech ||
      snapshot.state == kStateError) {
    return "Notification.wav";
  }
  if (transcript_counts && snapshot.last_transcript) return "paste.wav";
  return std::nullopt;
}

void finish_hotkey_outcome(DictationContext& context, const ControllerSnapshot& snapshot) {
  auto& ports = context.ports;
  log_diagnostic_info(fmt::format("stop dictation ok state={} pending={} lastTranscript={}",
                                  snapshot.state, snapshot.pending_text_available,
                                  snapshot.last_transcript.has_value()));
  redraw(context, snapshot);
  auto full = ports.full_snapshot(controller_snapshot(*context.coordinator), 100);
  if (full) {
    ports.refresh_overlay(*full);
    if (auto copy = context.runtime_settings->lock()) **copy = full->settings;
    ports.track_dictation_outcome(*full, true);
    ports.emit_setup_changed(*full);
  } else {
    log_diagnostic_info(
        fmt::format("full snapshot refresh failed after dictation error={}", full.error().message));
    redraw(context, snapshot);
    if (auto again = ports.full_snapshot(controller_snapshot(*context.coordinator), 100)) {
      ports.track_dictation_outcome(*again, true);
    }
    ports.emit_controller_changed(snapshot);
  }
  auto settings = cached_app_settings(*context.runtime_settings);
  if (!settings || settings->sounds_enabled) {
    if (auto sound = outcome_sound(snapshot)) ports.play_sound(*sound);
  }
}

bool poll_controller(DictationContext& context) {
  ControllerSnapshot snapshot = controller_snapshot(*context.coordinator);
  const bool moving = is_busy_state(snapshot.state) || snapshot.pending_text_available;
  if (moving) log_poll(snapshot);
  redraw(context, snapshot);
  const auto& ports = context.ports;
  if (ports.emit_controller_if_changed) {
    ports.emit_controller_if_changed(snapshot);
  } else {
    ports.emit_controller_changed(snapshot);
  }
  return moving;
}

void run_controller_loop(ControllerLoopContext loop) {
  auto& ports = loop.dictation.ports;
  // Set by every change of what the loop shows that happens outside it (a page's stop, a pipeline
  // on another thread, pending text taken, a warm-up step): the loop redraws and emits at once
  // rather than at its next poll.
  auto changed = std::make_shared<std::atomic<bool>>(false);
  const auto wake = controller_wake(*loop.dictation.coordinator);
  if (wake) {
    attach_controller_wake(*wake, [changed, events = loop.events] {
      changed->store(true);
      events.wake();
    });
  }
  auto timers = ControllerTimers::started(loop.timings, Clock::now());
  auto guarded = [&](auto&& step) {
    try {
      step();
    } catch (const std::exception& error) {
      log_diagnostic_info(fmt::format("controller step failed error={}", error.what()));
    }
  };
  while (loop.running->load()) {
    // The overlay wakes the loop when a pill is shown, so the geometry steps start with it.
    bool visible = false;
    guarded([&] { visible = ports.overlay_visible(); });
    timers.pill_visible(visible, Clock::now());
    auto message = loop.events.receive_until(timers.next());
    if (message) {
      guarded([&] {
        if (*message == HotkeyEvent::Activated) {
          handle_activation(loop.dictation);
        } else {
          handle_deactivation(loop.dictation);
        }
      });
      timers.message_handled(Clock::now());
    } else if (loop.events.is_closed()) {
      break;
    }
    const auto due = due_steps(timers, Clock::now());
    if (changed->exchange(false) || due.poll) {
      bool moving = false;
      guarded([&] { moving = poll_controller(loop.dictation); });
      timers.polled(moving, Clock::now());
    }
    if (due.idle_model_check) {
      guarded([&] { ports.unload_idle_models(); });
      timers.idle_models_checked(Clock::now());
    }
    if (due.geometry) {
      guarded([&] { ports.overlay_geometry_tick(); });
      timers.geometry_stepped(Clock::now());
    }
  }
  if (wake) attach_controller_wake(*wake, nullptr);
}

void wake_controller_after_outside_steps(DictationContext& context) {
  auto& ports = context.ports;
  const auto wake = controller_wake(*context.coordinator);
  if (!wake) return;
  ports.refresh_after_warmup = [wake, refresh = std::move(ports.refresh_after_warmup)] {
    if (refresh) refresh();
    notify_controller(*wake);
  };
}

Result<ControllerThread> start_controller_thread(ControllerLoopContext context) {
  auto running = context.running;
  auto events = context.events;
  auto shared = std::make_shared<ControllerLoopContext>(std::move(context));
  auto thread = spawn_named_thread(std::string(kControllerThreadName), [shared] {
    const auto stop_watches = shared->dictation.ports.stop_post_insertion_watches;
    run_controller_loop(std::move(*shared));
    // The watches after this loop's pastes end with it, so joining the controller thread at quit
    // also means no watch is left reading the target window or writing the history.
    if (stop_watches) stop_watches();
  });
  if (!thread) return fail(thread.error());
  return ControllerThread{std::move(*thread), std::move(running), std::move(events)};
}

void shut_down_controller(ControllerThread& controller, const std::function<void()>& stop_hook,
                          const DictationPorts& ports) {
  if (controller.running) controller.running->store(false);
  controller.events.wake();  // rather than at its next poll
  if (controller.thread.joinable()) {
    if (auto joined = controller.thread.join(); !joined) {
      log_diagnostic_info(
          fmt::format("controller thread ended with error={}", joined.error().message));
    }
  }
  if (stop_hook) stop_hook();
  restore_after_dictation(ports);
}

}  // namespace torvel::dictation
