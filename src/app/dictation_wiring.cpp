/*
 * Connects the dictation module to the desktop runtime by filling a DictationThreads with closures
 * that share one DictationWiring. Starting the keyboard hook stores its state there; starting the
 * controller reads that state, binds the ports, and leaves the event channel and a copy of the
 * ports for the wake and restore closures. The hook therefore has to start first for its events to
 * reach the controller loop. On each redraw the controller's snapshot is logged if its state
 * changed, reduced to what the overlay reads, and drawn.
 */
#include "app/dictation_wiring.h"

#include <fmt/format.h>

#include "app/apply_settings.h"
#include "commands/dictation_ports.h"
#include "core/guarded.h"
#include "core/log.h"
#include "dictation/audio_services.h"
#include "dictation/audio_sessions.h"
#include "dictation/controller_loop.h"
#include "dictation/debug_record.h"
#include "dictation/keyboard_hook.h"
#include "dictation/landed_services.h"
#include "ipc/events.h"
#include "platform/session_lock.h"

namespace torvel::app {
namespace {

// What the hook, the controller and the audio restore share: the hook's state once it runs and
// the controller's ports once they are bound.
struct DictationWiring {
  // Set only when the hook started; null tells start_controller to go on without one.
  Guarded<std::shared_ptr<dictation::HotkeyHookShared>> hook{"Dictation wiring hook"};
  // Empty until start_controller has bound the ports, so an earlier restore only brings back the
  // system audio.
  Guarded<std::optional<dictation::DictationPorts>> ports{"Dictation wiring ports"};
  // The controller loop's channel, to wake it at quit.
  Guarded<std::optional<Channel<dictation::HotkeyEvent>>> events{"Dictation wiring events"};
  // The state last drawn, so the log shows each change of the controller state once.
  Guarded<std::string> drawn_state{"Dictation wiring drawn state"};
};

// Warming is part of the remembered text: a state S is kept as "S" or "S warming", so a change of
// either one is logged, while repeated redraws of the same pair are not.
void log_overlay_state(DictationWiring& wiring, const std::string& state, bool warming) {
  const std::string drawn = warming ? state + " warming" : state;
  auto last = wiring.drawn_state.lock_recovering();
  if (*last == drawn) return;
  *last = drawn;
  log_diagnostic_info(fmt::format("dictation overlay state={} warming={}", state, warming));
}

// The values are positional, so their order must match the members of HotkeyConfigValues.
dictation::HotkeyConfigValues hotkey_values(const settings::HotkeyConfig& hotkey) {
  return {hotkey.mode, hotkey.virtual_key, hotkey.ctrl, hotkey.shift, hotkey.alt};
}

}  // namespace

// The hook's state is complete, hotkey and session lock included, before the thread that uses it
// starts. On failure shared_out is left as it was.
Result<KeyboardHookHandle> start_xinput_keyboard_hook(
    const settings::HotkeyConfig& hotkey,
    std::shared_ptr<dictation::HotkeyHookShared>& shared_out) {
  dictation::HotkeyHookState state;
  state.mode = hotkey.mode;
  state.virtual_key = hotkey.virtual_key;
  state.ctrl = hotkey.ctrl;
  state.shift = hotkey.shift;
  state.alt = hotkey.alt;
  auto shared = std::make_shared<dictation::HotkeyHookShared>(state);
  shared->session_lock = platform::shared_session_lock();
  auto started = dictation::start_hotkey_hook(shared, dictation::xinput_keyboard_monitor_factory());
  if (!started) return fail(started.error());
  shared_out = shared;
  // std::function needs a copyable target; the handle itself only moves.
  auto handle = std::make_shared<dictation::HotkeyHookHandle>(std::move(*started));
  KeyboardHookHandle hook;
  // Holding `shared` keeps the hook's state alive for as long as any copy of this function exists,
  // even after the caller drops its own pointer.
  hook.set_hotkey = [shared](const settings::HotkeyConfig& config) {
    dictation::reconfigure_hotkey(*shared, hotkey_values(config));
  };
  hook.stop = [handle] { dictation::stop_hotkey_hook(*handle); };
  return hook;
}

OverlayDictationState overlay_dictation_state(const dictation::ControllerSnapshot& snapshot) {
  OverlayDictationState state;
  state.state = snapshot.state;
  state.signal_level = snapshot.signal_level;
  state.pending_final_text = snapshot.pending_final_text;
  state.pending_text_available = snapshot.pending_text_available;
  if (snapshot.last_transcript) {
    // With no last transcript the member keeps its default.
    state.last_transcript =
        OverlayTranscript{snapshot.last_transcript->timestamp_utc, snapshot.last_transcript->text};
  }
  // A password's insertion errors are sentences without the text (the typing stopped, a line
  // break was refused): the pill says why the hidden text is still pending.
  if (snapshot.pending_text_available &&
      snapshot.pending_final_text == dictation::kHiddenDictationText && snapshot.last_debug &&
      snapshot.last_debug->insertion && snapshot.last_debug->insertion->error) {
    // Reached only when text is pending, that text is the hidden placeholder, and the last debug
    // record holds an insertion error. For ordinary pending text the reason stays unset, even
    // after an error.
    state.pending_reason = *snapshot.last_debug->insertion->error;
  }
  return state;
}

DictationThreads dictation_threads(std::shared_ptr<dictation::TranscriptionCoordinator> coordinator,
                                   commands::CommandContext* commands) {
  // Each closure that needs the wiring owns a share of it, so it outlives this call and lasts as
  // long as the last closure.
  auto wiring = std::make_shared<DictationWiring>();
  // Learning events from the watch after a paste join the dictation's debug record.
  dictation::install_learning_debug_sink();
  if (commands != nullptr) {
    // The controller's snapshot carries the record too: its loop emits the change.
    dictation::set_debug_event_sink([commands, wake = dictation::controller_wake(*coordinator)](
                                        const dictation::DictationDebugSnapshot& record) {
      ipc::emit_debug_changed(
          [commands](const std::string& event, const std::string& payload) {
            commands->emit(event, payload);
          },
          record);
      // Wakes the loop after the pages have been told, so it need not wait for its next poll to
      // pick up the new record.
      if (wake) dictation::notify_controller(*wake);
    });
    // Both services take a fresh snapshot on every call, and their share of the coordinator keeps
    // it alive while they are installed.
    commands->update_services([coordinator](commands::CommandServices& services) {
      services.controller_snapshot = [coordinator] {
        return dictation::controller_snapshot(*coordinator);
      };
      services.retry_available = [coordinator] {
        return dictation::controller_snapshot(*coordinator).retry_available;
      };
    });
  }
  DictationThreads threads;
  threads.start_keyboard_hook = [wiring](const settings::HotkeyConfig& hotkey) {
    std::shared_ptr<dictation::HotkeyHookShared> shared;
    auto started = start_xinput_keyboard_hook(hotkey, shared);
    if (started) {
      if (auto slot = wiring->hook.lock()) **slot = shared;
    }
    return started;
  };
  threads.start_controller = [coordinator, wiring,
                              commands](ControllerLoopContext context) -> Result<NamedThread> {
    std::shared_ptr<dictation::HotkeyHookShared> hook;
    if (auto slot = wiring->hook.lock()) hook = **slot;
    dictation::ControllerLoopContext loop;
    // Without a hook the loop keeps the channel it was constructed with.
    if (hook) loop.events = hook->events;
    // This is the runtime's own flag, not a copy of its value: the runtime clears it to end the
    // loop. The settings below are shared the same way.
    loop.running = context.running;
    loop.dictation.coordinator = coordinator;
    loop.dictation.runtime_settings = context.settings;
    auto& ports = loop.dictation.ports;
    dictation::bind_insertion_services(ports);
    dictation::bind_audio_services(ports, hook);
    if (commands != nullptr) commands::bind_command_ports(ports, *commands);
    // The closures below copy this controller, since `context` is gone once this function returns.
    // They are assigned after the bind calls, so they stand even if one of those filled the same
    // ports.
    const OverlayController overlay = context.overlay;
    ports.render_overlay = [overlay, wiring](const settings::AppSettings& settings,
                                             const dictation::ControllerSnapshot& snapshot,
                                             bool warming) {
      log_overlay_state(*wiring, snapshot.state, warming);
      render_overlay(overlay, settings, overlay_dictation_state(snapshot), warming);
    };
    // Settings and controller state come from the same snapshot here, and warming is always passed
    // as false.
    ports.refresh_overlay = [overlay, wiring](const dictation::FullSnapshot& snapshot) {
      log_overlay_state(*wiring, snapshot.controller.state, false);
      render_overlay(overlay, snapshot.settings, overlay_dictation_state(snapshot.controller),
                     false);
    };
    ports.overlay_geometry_tick = [overlay] { refresh_overlay_geometry(overlay); };
    ports.overlay_visible = [overlay] { return overlay_visible(overlay); };
    dictation::wake_controller_after_outside_steps(loop.dictation);
    // Captures its own copy of the channel because `loop` is moved into the thread below.
    watch_overlay_shown(overlay, [events = loop.events] { events.wake(); });
    // The wiring and the command services take their copies once every port is bound and before
    // the move. Done after the move, they would copy from an emptied `loop`; done earlier, they
    // would lack ports.
    if (auto slot = wiring->events.lock()) **slot = loop.events;
    if (auto slot = wiring->ports.lock()) **slot = ports;
    if (commands != nullptr) {
      auto shared = std::make_shared<const dictation::DictationContext>(loop.dictation);
      commands->update_services(
          [&shared](commands::CommandServices& services) { services.dictation = shared; });
    }
    auto started = dictation::start_controller_thread(std::move(loop));
    if (!started) return fail(started.error());
    return std::move(started->thread);
  };
  threads.wake_controller = [wiring] {
    // Does nothing until start_controller has stored a channel.
    if (auto slot = wiring->events.lock(); slot && **slot) (**slot)->wake();
  };
  threads.restore_after_dictation = [wiring] {
    // The ports are copied out so that the wiring's lock is not held while the restore runs.
    std::optional<dictation::DictationPorts> ports;
    if (auto slot = wiring->ports.lock()) ports = **slot;
    if (ports) dictation::restore_after_dictation(*ports);
    // The restore itself runs on the audio thread: it is done before the program goes on.
    (void)dictation::restore_system_audio_now();
  };
  // The mute record is the process's own, whether or not the controller ever ran.
  threads.restore_system_audio = [] { (void)dictation::restore_system_audio_now(); };
  return threads;
}

}  // namespace torvel::app
