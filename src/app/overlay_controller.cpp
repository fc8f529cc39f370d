#include "app/overlay_controller.h"

#include "app/app_config.h"
#include "app/overlay_windows.h"
#include "core/log.h"

namespace torvel::app {
namespace {

using ipc::MascotPayload;
using ipc::OverlayPayload;

bool mascot_eq(const MascotPayload& a, const MascotPayload& b) {
  return a == b;
}

// Stores the new values under the held lock and returns the presentation that shows them.
OverlayPresentation store_presentation(OverlayState& state, OverlayPayload payload,
                                       MascotPayload mascot, bool ignore_cursor) {
  OverlayPresentation presentation;
  presentation.sequence = ++state.presentation_sequence;
  presentation.previous_payload = std::move(state.last_payload);
  presentation.previous_mascot = std::move(state.last_mascot);
  presentation.previous_ignore_cursor = state.ignore_cursor;
  state.last_payload = payload;
  state.last_mascot = mascot;
  state.ignore_cursor = ignore_cursor;
  presentation.payload = std::move(payload);
  presentation.mascot = std::move(mascot);
  presentation.ignore_cursor = ignore_cursor;
  return presentation;
}

// A visible notice gives way only to something the user must see now, or to a newer notice.
bool replaces_notice(const OverlayPayload& next) {
  return next.visible && (next.is_listening || next.is_processing || next.is_action_bar_visible ||
                          next.accent_tone == "error" || next.accent_tone == "focusLost" ||
                          next.status_text == kDictionaryNoticeStatus);
}

}  // namespace

OverlayController make_overlay_controller(shell::App& app) {
  OverlayState initial;
  initial.last_payload = build_overlay_payload();
  initial.last_mascot = hidden_mascot_payload();
  return OverlayController{&app, std::make_shared<Guarded<OverlayState>>("Overlay state", initial),
                           std::make_shared<OverlayPresenter>()};
}

void render_overlay(const OverlayController& overlay, const settings::AppSettings& settings,
                    const OverlayDictationState& dictation, bool warming) {
  std::optional<OverlayPresentation> presentation;
  {
    auto locked = overlay.state->lock();
    if (!locked) return;
    OverlayState& state = **locked;
    if (state.recipe_overlay_active) return;
    state.mascot_enabled = settings.mascot_enabled;
    state.overlay_position = settings.overlay_position;

    OverlayPayload payload = compose_overlay_payload(state, settings, dictation, warming);
    payload.position = settings.overlay_position;
    payload.appearance = payload.is_action_bar_visible ? settings::OverlayAppearance::Full
                                                       : settings.overlay_appearance;
    if (!payload.visible && !payload.is_action_bar_visible && settings.overlay_always_visible) {
      payload.visible = true;
      payload.accent_tone = "idle";
      payload.status_text = "Idle";
      payload.headline_text.clear();
      payload.detail_text.clear();
      payload.transcript_text.clear();
      payload.signal_level.reset();
      payload.has_transcript = payload.is_listening = payload.is_processing = false;
      payload.is_action_bar_visible = false;
    }
    const bool ignore_cursor =
        !(payload.visible && (payload.is_action_bar_visible || is_dictionary_notice(payload)));
    MascotPayload mascot = build_mascot_payload(state, payload);

    if (overlay_payload_eq(payload, state.last_payload) && mascot_eq(mascot, state.last_mascot) &&
        ignore_cursor == state.ignore_cursor && !payload.visible) {
      return;
    }
    if (state.last_payload.visible && state.last_payload.status_text == kDictionaryNoticeStatus &&
        !replaces_notice(payload)) {
      log_diagnostic_info("overlay dictionary message kept during passive overlay refresh");
      return;
    }
    presentation = store_presentation(state, std::move(payload), std::move(mascot), ignore_cursor);
  }
  present_overlay(*overlay.app, overlay.presenter, std::move(*presentation));
}

bool overlay_warming_flag(const settings::AppSettings& settings, std::string_view provider,
                          std::string_view runtime, std::string_view runtime_state) {
  if (!settings.ai_post_processing.enabled) return false;
  const bool matching = (provider == "ollama" && runtime == "ollama") ||
                        (provider == "local" && runtime == "local-helper");
  return matching && runtime_state == "warming";
}

void update_overlay(const OverlayController& overlay, OverlayPayload payload, bool ignore_cursor) {
  std::optional<OverlayPresentation> presentation;
  {
    auto locked = overlay.state->lock();
    if (!locked) return;
    MascotPayload mascot = build_mascot_payload(**locked, payload);
    presentation =
        store_presentation(**locked, std::move(payload), std::move(mascot), ignore_cursor);
  }
  present_overlay(*overlay.app, overlay.presenter, std::move(*presentation));
}

OverlayPayload current_overlay_payload(const OverlayController& overlay) {
  auto locked = overlay.state->lock();
  if (!locked) return build_overlay_payload();
  return (*locked)->last_payload;
}

MascotPayload current_mascot_payload(const OverlayController& overlay) {
  auto locked = overlay.state->lock();
  if (!locked) return hidden_mascot_payload();
  return (*locked)->last_mascot;
}

void refresh_overlay_geometry(const OverlayController& overlay) {
  std::optional<OverlayPayload> payload;
  {
    auto locked = overlay.state->lock();
    if (!locked || !(*locked)->last_payload.visible) return;
    payload = (*locked)->last_payload;
  }
  overlay.app->run_on_main([app = overlay.app, presenter = overlay.presenter,
                            payload = std::move(*payload)] {
    shell::Window* window = app->window(kOverlayWindowLabel);
    if (window == nullptr) return;
    const shell::Size size = overlay_size_for_state(payload);
    set_overlay_size(*window, size);
    position_overlay(*app, *presenter, *window, size, payload.appearance, payload.position, true);
  });
}

}  // namespace torvel::app
