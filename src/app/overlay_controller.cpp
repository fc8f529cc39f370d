/*
 * Turns settings and dictation state into numbered presentations of the pill and the mascot and
 * hands them to the window layer. render_overlay and the notifier's present function follow the
 * same path: under the state lock they compare against the stored payload, take the next sequence
 * number and build a presentation, then let the lock go before calling the shown listener and
 * present_overlay. The remaining functions copy what they need out of the shared state or put a
 * listener into it. A lock that cannot be taken leads to a resting value, a returned error or no
 * action.
 */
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
  // The number is taken in the same hold of the lock that stores the values, so the order of
  // numbers is the order in which payloads were stored.
  presentation.sequence = ++state.presentation_sequence;
  // The old values must be moved out before they are overwritten below. Likewise the new payload
  // is copied into the state first and moved into the presentation last; the other way round would
  // store a moved-from payload.
  presentation.previous_payload = std::move(state.fields.last_payload);
  presentation.previous_mascot = std::move(state.last_mascot);
  presentation.previous_ignore_cursor = state.fields.ignore_cursor;
  state.fields.last_payload = payload;
  state.last_mascot = mascot;
  state.fields.ignore_cursor = ignore_cursor;
  presentation.payload = std::move(payload);
  presentation.mascot = std::move(mascot);
  presentation.ignore_cursor = ignore_cursor;
  return presentation;
}

// Tells the listener of a pill shown after a hidden one; outside the overlay lock.
void tell_if_shown(const OverlayController& overlay, const OverlayPresentation& presentation) {
  // Only the step from hidden to visible passes. A visible pill redrawn with a new signal level
  // stops here.
  if (!presentation.payload.visible || presentation.previous_payload.visible) return;
  std::function<void()> listener;
  // The listener is copied out and its lock ends with this statement, so it runs with neither lock
  // held and may call back into the controller, even to replace itself.
  if (auto locked = overlay.shown_listener->lock()) listener = **locked;
  if (listener) listener();
}

}  // namespace

OverlayController make_overlay_controller(shell::App& app) {
  OverlayState initial;
  initial.fields.last_payload = build_overlay_payload();
  initial.last_mascot = hidden_mascot_payload();
  // Copies of the controller share these three objects, so each copy sees the same state. The
  // application is a plain pointer and has to outlive them.
  return OverlayController{
      &app, std::make_shared<Guarded<OverlayState>>("Overlay state", initial),
      std::make_shared<OverlayPresenter>(),
      std::make_shared<Guarded<std::function<void()>>>("Overlay shown listener")};
}

void render_overlay(const OverlayController& overlay, const settings::AppSettings& settings,
                    const OverlayDictationState& dictation, bool warming) {
  std::optional<OverlayPresentation> presentation;
  {
    auto locked = overlay.state->lock();
    if (!locked) return;
    OverlayState& state = **locked;
    // While a recipe overlay is active nothing below happens: even a changed mascot setting or
    // position waits for the first render after the flag is cleared.
    if (state.fields.recipe_overlay_active) return;
    // Stored before the payloads are composed, because build_mascot_payload takes the mascot's
    // visibility from the state.
    state.mascot_enabled = settings.mascot_enabled;
    state.fields.overlay_position = settings.overlay_position;

    OverlayPayload payload = compose_overlay_payload(state, settings, dictation, warming);
    payload.position = settings.overlay_position;
    payload.appearance = payload.is_action_bar_visible ? settings::OverlayAppearance::Full
                                                       : settings.overlay_appearance;
    // The always-visible setting turns a resting payload into a visible idle pill. The headline
    // and detail texts have to go, since overlay_size_for_state would otherwise give a Full pill
    // 500 by 178 instead of 340 by 72.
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
    // Clicks pass through unless a visible pill has something to press: a listening pill gives
    // true, pending text with its action bar gives false.
    const bool ignore_cursor =
        !(payload.visible && (payload.is_action_bar_visible || is_dictionary_notice(payload)));
    // Built after the always-visible change, so that the mascot's bubble matches the payload that
    // is really shown.
    MascotPayload mascot = build_mascot_payload(state, payload);

    // Only a hidden, unchanged overlay is skipped. A visible one is stored and presented on each
    // render, even when nothing differs.
    if (overlay_payload_eq(payload, state.fields.last_payload) &&
        mascot_eq(mascot, state.last_mascot) && ignore_cursor == state.fields.ignore_cursor &&
        !payload.visible) {
      return;
    }
    // On refusal the stored payload and the sequence number stay as they were, but the result
    // timers, the mascot setting and the position have already been updated above.
    if (!insertion::refresh_may_replace(state.fields.last_payload, payload)) {
      log_diagnostic_info("overlay dictionary message kept during passive overlay refresh");
      return;
    }
    presentation = store_presentation(state, std::move(payload), std::move(mascot), ignore_cursor);
  }
  tell_if_shown(overlay, *presentation);
  present_overlay(*overlay.app, overlay.presenter, std::move(*presentation));
}

bool overlay_warming_flag(const settings::AppSettings& settings, std::string_view provider,
                          std::string_view runtime, std::string_view runtime_state) {
  if (!settings.ai_post_processing.enabled) return false;
  // A mismatched pair counts as not warming: provider "ollama" with runtime "local-helper" gives
  // false even when that runtime is "warming".
  const bool matching = (provider == "ollama" && runtime == "ollama") ||
                        (provider == "local" && runtime == "local-helper");
  return matching && runtime_state == "warming";
}

// The caller swaps the fields through the first function and presents the change through the
// second. The lock is free between the two calls, which is why the second has to check that the
// payload is still the stored one.
insertion::OverlayNotifier overlay_notifier(const OverlayController& overlay) {
  auto with_fields = [state = overlay.state](
                         const std::function<void(insertion::OverlayFields&)>& fn) -> Result<void> {
    auto locked = state->lock();
    if (!locked) return fail(locked.error());
    fn((*locked)->fields);
    return {};
  };
  auto present = [overlay](const insertion::OverlayChange& change) {
    std::optional<OverlayPresentation> presentation;
    {
      auto locked = overlay.state->lock();
      if (!locked) return;
      OverlayState& state = **locked;
      // A newer payload was stored meanwhile; its own presentation shows it.
      if (!(state.fields.last_payload == change.payload)) return;
      // The caller has already replaced the stored payload, so the previous payload and
      // click-through come from the change itself. Only the mascot is still old in the state and
      // is exchanged here.
      presentation.emplace();
      presentation->sequence = ++state.presentation_sequence;
      presentation->payload = change.payload;
      presentation->mascot = build_mascot_payload(state, change.payload);
      presentation->ignore_cursor = change.click_through;
      presentation->previous_payload = change.previous;
      presentation->previous_mascot = std::exchange(state.last_mascot, presentation->mascot);
      presentation->previous_ignore_cursor = change.previous_click_through;
    }
    tell_if_shown(overlay, *presentation);
    present_overlay(*overlay.app, overlay.presenter, std::move(*presentation));
  };
  return insertion::OverlayNotifier{std::move(with_fields), std::move(present)};
}

OverlayPayload current_overlay_payload(const OverlayController& overlay) {
  auto locked = overlay.state->lock();
  if (!locked) return build_overlay_payload();
  return (*locked)->fields.last_payload;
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
    if (!locked || !(*locked)->fields.last_payload.visible) return;
    payload = (*locked)->fields.last_payload;
  }
  // The task owns copies of the payload and the presenter pointer, so it needs neither the lock
  // nor the caller's controller when it runs later on the main thread.
  overlay.app->run_on_main([app = overlay.app, presenter = overlay.presenter,
                            payload = std::move(*payload)] {
    shell::Window* window = app->window(kOverlayWindowLabel);
    if (window == nullptr) return;
    const shell::Size size = overlay_size_for_state(payload);
    set_overlay_size(*window, size);
    position_overlay(*app, *presenter, *window, size, payload.appearance, payload.position, true);
  });
}

bool overlay_visible(const OverlayController& overlay) {
  auto locked = overlay.state->lock();
  return locked && (*locked)->fields.last_payload.visible;
}

void watch_overlay_shown(const OverlayController& overlay, std::function<void()> listener) {
  // If the lock cannot be taken, the earlier listener stays in place.
  if (auto locked = overlay.shown_listener->lock()) **locked = std::move(listener);
}

}  // namespace torvel::app
