#include "app/dictation_wiring.h"

#include "app/apply_settings.h"
#include "core/guarded.h"
#include "dictation/audio_services.h"
#include "dictation/audio_sessions.h"
#include "dictation/controller_loop.h"
#include "dictation/keyboard_hook.h"
#include "dictation/landed_services.h"

namespace torvel::app {
namespace {

// What the hook, the controller and the audio restore share: the hook's state once it runs and
// the controller's ports once they are bound.
struct DictationWiring {
  Guarded<std::shared_ptr<dictation::HotkeyHookShared>> hook{"Dictation wiring hook"};
  Guarded<std::optional<dictation::DictationPorts>> ports{"Dictation wiring ports"};
};

dictation::HotkeyConfigValues hotkey_values(const settings::HotkeyConfig& hotkey) {
  return {hotkey.mode, hotkey.virtual_key, hotkey.ctrl, hotkey.shift, hotkey.alt};
}

}  // namespace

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
  auto started = dictation::start_hotkey_hook(shared, dictation::xinput_keyboard_monitor_factory());
  if (!started) return fail(started.error());
  shared_out = shared;
  // std::function needs a copyable target; the handle itself only moves.
  auto handle = std::make_shared<dictation::HotkeyHookHandle>(std::move(*started));
  KeyboardHookHandle hook;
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
    state.last_transcript =
        OverlayTranscript{snapshot.last_transcript->timestamp_utc, snapshot.last_transcript->text};
  }
  return state;
}

DictationThreads dictation_threads(
    std::shared_ptr<dictation::TranscriptionCoordinator> coordinator) {
  auto wiring = std::make_shared<DictationWiring>();
  DictationThreads threads;
  threads.start_keyboard_hook = [wiring](const settings::HotkeyConfig& hotkey) {
    std::shared_ptr<dictation::HotkeyHookShared> shared;
    auto started = start_xinput_keyboard_hook(hotkey, shared);
    if (started) {
      if (auto slot = wiring->hook.lock()) **slot = shared;
    }
    return started;
  };
  threads.start_controller = [coordinator,
                              wiring](ControllerLoopContext context) -> Result<NamedThread> {
    std::shared_ptr<dictation::HotkeyHookShared> hook;
    if (auto slot = wiring->hook.lock()) hook = **slot;
    dictation::ControllerLoopContext loop;
    if (hook) loop.events = hook->events;
    loop.running = context.running;
    loop.dictation.coordinator = coordinator;
    loop.dictation.runtime_settings = context.settings;
    auto& ports = loop.dictation.ports;
    dictation::bind_insertion_services(ports);
    dictation::bind_audio_services(ports, hook);
    const OverlayController overlay = context.overlay;
    ports.render_overlay = [overlay](const settings::AppSettings& settings,
                                     const dictation::ControllerSnapshot& snapshot, bool warming) {
      render_overlay(overlay, settings, overlay_dictation_state(snapshot), warming);
    };
    ports.refresh_overlay = [overlay](const dictation::FullSnapshot& snapshot) {
      render_overlay(overlay, snapshot.settings, overlay_dictation_state(snapshot.controller),
                     false);
    };
    ports.overlay_geometry_tick = [overlay] { refresh_overlay_geometry(overlay); };
    if (auto slot = wiring->ports.lock()) **slot = ports;
    auto started = dictation::start_controller_thread(std::move(loop));
    if (!started) return fail(started.error());
    return std::move(started->thread);
  };
  threads.restore_after_dictation = [wiring] {
    std::optional<dictation::DictationPorts> ports;
    if (auto slot = wiring->ports.lock()) ports = **slot;
    if (ports) dictation::restore_after_dictation(*ports);
  };
  // The mute record is the process's own, whether or not the controller ever ran.
  threads.restore_system_audio = [] { (void)dictation::restore_system_audio(); };
  return threads;
}

}  // namespace torvel::app
