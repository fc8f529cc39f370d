#include "app/dictation_wiring.h"

#include "app/apply_settings.h"
#include "dictation/controller_loop.h"
#include "dictation/landed_services.h"

namespace torvel::app {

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
  DictationThreads threads;
  threads.start_controller = [coordinator](ControllerLoopContext context) -> Result<NamedThread> {
    dictation::ControllerLoopContext loop;
    loop.running = context.running;
    loop.dictation.coordinator = coordinator;
    loop.dictation.runtime_settings = context.settings;
    auto& ports = loop.dictation.ports;
    dictation::bind_insertion_services(ports);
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
    auto started = dictation::start_controller_thread(std::move(loop));
    if (!started) return fail(started.error());
    return std::move(started->thread);
  };
  return threads;
}

}  // namespace torvel::app
