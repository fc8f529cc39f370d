#pragma once

// The overlay controller: the one memory of what the pill and the mascot show, shared by every
// thread that redraws them. Renders compose under the lock and present outside it; each stored
// presentation carries a sequence number and the window layer drops any that arrives after a newer
// one, so a late "hidden" can never cover a newer visible pill.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/overlay_payloads.h"
#include "core/guarded.h"
#include "settings/app_settings.h"
#include "shell/app.h"

namespace torvel::app {

inline constexpr std::string_view kOverlayStateEvent = "overlay-state";
inline constexpr std::string_view kMascotStateEvent = "mascot-state";

// What one presentation shows, and what it replaces.
struct OverlayPresentation {
  std::uint64_t sequence = 0;
  ipc::OverlayPayload payload;
  ipc::MascotPayload mascot;
  bool ignore_cursor = true;
  ipc::OverlayPayload previous_payload;
  ipc::MascotPayload previous_mascot;
  bool previous_ignore_cursor = true;
};

// The window layer's own memory; touched on the main thread only.
struct OverlayPresenter {
  std::uint64_t applied_sequence = 0;
  Guarded<std::optional<shell::Position>> last_overlay_position{"Overlay position"};
};

struct OverlayController {
  shell::App* app = nullptr;
  std::shared_ptr<Guarded<OverlayState>> state;
  std::shared_ptr<OverlayPresenter> presenter;
  // Told when a presentation shows the pill after a hidden one (see watch_overlay_shown).
  std::shared_ptr<Guarded<std::function<void()>>> shown_listener;
};

// A controller in its initial form: the resting payload, the hidden mascot, click-through on.
OverlayController make_overlay_controller(shell::App& app);

// Composes both payloads for the dictation state and presents what needs presenting. Never fails
// towards its caller; a poisoned lock makes it do nothing.
void render_overlay(const OverlayController& overlay, const settings::AppSettings& settings,
                    const OverlayDictationState& dictation, bool warming);

// Whether the language-model clean-up is being readied: enabled, its provider's runtime matches
// ("ollama" with "ollama", "local" with "local-helper") and that runtime is "warming".
bool overlay_warming_flag(const settings::AppSettings& settings, std::string_view provider,
                          std::string_view runtime, std::string_view runtime_state);

// The handle the notices and recipes present payloads built elsewhere through
// (insertion::update_overlay, show_overlay_message): they swap the payload under the controller's
// lock, and only the payload still current when its presentation runs is shown.
insertion::OverlayNotifier overlay_notifier(const OverlayController& overlay);

// Copies of the current payloads for the pages; the resting and hidden payloads when the lock is
// poisoned.
ipc::OverlayPayload current_overlay_payload(const OverlayController& overlay);
ipc::MascotPayload current_mascot_payload(const OverlayController& overlay);

// Re-applies size and place of a visible pill (the controller thread calls it every 60 ms while
// overlay_visible says so).
void refresh_overlay_geometry(const OverlayController& overlay);
// Whether the last payload shows the pill; false behind a poisoned lock.
bool overlay_visible(const OverlayController& overlay);
// `listener` is called, on the presenting thread, each time a presentation shows the pill after a
// hidden one: the controller thread steps no geometry while no pill is shown and is woken by it.
// Replaces the listener set before.
void watch_overlay_shown(const OverlayController& overlay, std::function<void()> listener);

}  // namespace torvel::app
