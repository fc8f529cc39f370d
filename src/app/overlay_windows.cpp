/*
 * Turns a finished presentation into window calls for the pill and the mascot. present_overlay is
 * the way in: it queues the work on the main thread, drops a presentation whose sequence is not
 * above the last applied one, then handles the pill first and the mascot second. The pill's page
 * gets its new state before its window is sized, placed and shown; the mascot is left alone when
 * its payload has not changed. The presenter carries what must last from one call to the next: the
 * applied sequence and the pill's last place. A window call that fails is at most logged, and the
 * presentation goes on.
 */
#include "app/overlay_windows.h"

#include <cmath>

#include <fmt/format.h>

#include "app/app_config.h"
#include "app/overlay_geometry.h"
#include "core/log.h"
#include "insertion/overlay_notices.h"

namespace torvel::app {
namespace {

using ipc::MascotPayload;
using ipc::OverlayPayload;

const char* flag(bool value) {
  return value ? "true" : "false";
}

std::string_view mascot_state_name(ipc::MascotState state) {
  switch (state) {
    case ipc::MascotState::Idle:
      return "idle";
    case ipc::MascotState::Listening:
      return "listening";
    case ipc::MascotState::Processing:
      return "processing";
    case ipc::MascotState::Success:
      return "success";
    case ipc::MascotState::Error:
      return "error";
    case ipc::MascotState::Sleeping:
      return "sleeping";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler with
  // switch warnings on can point out a new state that has no name here.
  return "idle";
}

// The monitor the user works on: the one under the pointer, else the one holding the window's
// corner, else the one at the origin.
std::optional<shell::Monitor> anchor_monitor(shell::App& app, shell::Window& window) {
  auto monitors = app.monitors();
  if (!monitors) return std::nullopt;
  shell::Position point{0, 0};
  if (auto cursor = app.cursor_position()) {
    point = *cursor;
  } else if (auto corner = window.outer_position()) {
    point = *corner;
  }
  // When no monitor holds the point the result is empty, and position_overlay then leaves the
  // window where it is.
  if (const shell::Monitor* found = monitor_at(*monitors, point)) return *found;
  return std::nullopt;
}

// The primary monitor, or the first one when the display names none.
std::optional<shell::Monitor> primary_monitor(shell::App& app) {
  auto monitors = app.monitors();
  if (!monitors || monitors->empty()) return std::nullopt;
  for (const auto& monitor : *monitors) {
    if (monitor.primary) return monitor;
  }
  return monitors->front();
}

// Applies one presentation to the pill's window. The path depends on both payloads: a hidden next
// one hides the window, visible to visible resizes and moves it, and hidden to visible also sets
// click-through before the window appears. The previous payload comes with the presentation and is
// not read back from the window.
void present_pill(shell::App& app, OverlayPresenter& presenter,
                  const OverlayPresentation& presentation) {
  shell::Window* window = app.window(kOverlayWindowLabel);
  if (window == nullptr) return;
  const OverlayPayload& next = presentation.payload;
  const OverlayPayload& previous = presentation.previous_payload;
  // The page is told of hidden states too, and before the window changes, so it can start drawing
  // the new state ahead of the show below.
  window->emit(std::string(kOverlayStateEvent), ipc::overlay_payload_json(next));

  if (!next.visible) {
    // A pill that goes away is made click-through whatever the presentation's own flag says; the
    // show path sets the flag again.
    set_overlay_ignore_cursor(*window, true);
    if (previous.visible) {
      log_diagnostic_info(fmt::format("overlay hide previous_status={} previous_headline={}",
                                      previous.status_text, insertion::headline_for_log(previous)));
    }
    if (auto hidden = window->hide(); !hidden) {
      log_diagnostic_info(fmt::format("overlay hide failed error={}", hidden.error().message));
    }
    // Hidden, it takes the listening pill's size, the state a dictation shows first: that show
    // then has no resize to wait for, and its first picture of the page is of the right size.
    if (previous.visible) set_overlay_size(*window, listening_overlay_size());
    return;
  }
  // A notice replacing a visible pill stays on the monitor the pill is on.
  const bool reanchor = !(next.status_text == kDictionaryNoticeStatus && previous.visible);
  const shell::Size size = overlay_size_for_state(next);
  if (previous.visible) {
    // The new state's size goes with its place (set just below): a window moved to the new place
    // at the old size would show the earlier state there.
    set_overlay_size(*window, size);
    // Only a changed flag needs a window call while the pill stays up.
    if (presentation.ignore_cursor != presentation.previous_ignore_cursor) {
      set_overlay_ignore_cursor(*window, presentation.ignore_cursor);
    }
  } else {
    // Transcript text is never logged, only its length.
    log_diagnostic_info(fmt::format("overlay show status={} headline={} transcript_chars={}",
                                    next.status_text, insertion::headline_for_log(next),
                                    next.transcript_text.size()));
    set_overlay_size(*window, size);
  }
  // The place is worked out from the size, so a new size alone can move the pill even when its
  // configured position is the same.
  position_overlay(app, presenter, *window, size, next.appearance, next.position, reanchor);
  // Comparing the two flags is not enough here, because hiding made the window click-through. If
  // both flags were false, a comparison would skip the call and the pill's buttons would take no
  // clicks.
  if (!previous.visible) set_overlay_ignore_cursor(*window, presentation.ignore_cursor);
  if (auto shown = window->show(); !shown) {
    log_diagnostic_info(fmt::format("overlay show failed error={}", shown.error().message));
  }
  (void)window->raise_above();
}

// Brings the mascot's window in line with its payload. Equal payloads return at once, so a
// presentation that changes only the pill sends the mascot's page no event and does not raise its
// window again.
void render_mascot(shell::App& app, const MascotPayload& next, const MascotPayload& previous) {
  if (next == previous) return;
  log_diagnostic_info(
      fmt::format("render_mascot start visible={} previous_visible={} state={} previous_state={}",
                  flag(next.visible), flag(previous.visible), mascot_state_name(next.state),
                  mascot_state_name(previous.state)));
  shell::Window* window = app.window(kMascotWindowLabel);
  if (window == nullptr) {
    log_diagnostic_info("render_mascot skipped because mascot window is unavailable");
    return;
  }
  window->emit(std::string(kMascotStateEvent), ipc::mascot_payload_json(next));
  log_diagnostic_info(fmt::format("render_mascot emitted state visible={} state={}",
                                  flag(next.visible), mascot_state_name(next.state)));
  if (next.visible) {
    log_diagnostic_info(fmt::format("mascot show state={}", mascot_state_name(next.state)));
    // The layout is reset only on the change from hidden to visible. A change of mood while it is
    // up, say from Listening to Processing, keeps the mascot where the user dragged it.
    if (!previous.visible) {
      log_diagnostic_info("render_mascot resetting layout for first visible show");
      reset_mascot_layout(app, *window);
    }
    // The mascot takes clicks: it is dragged, clicked and right-clicked.
    set_overlay_ignore_cursor(*window, false);
    if (auto shown = window->show(); shown) {
      log_diagnostic_info("render_mascot window show succeeded");
    } else {
      log_diagnostic_info(fmt::format("mascot show failed error={}", shown.error().message));
    }
    (void)window->raise_above();
    log_diagnostic_info("render_mascot topmost refresh complete");
    return;
  }
  // The window is hidden in both branches, so a payload that changes while the mascot is off
  // cannot bring it up.
  if (previous.visible) {
    log_diagnostic_info("render_mascot hiding mascot because visibility turned off");
    (void)window->hide();
  } else if (auto hidden = window->hide(); !hidden) {
    log_diagnostic_info(fmt::format("mascot hide failed error={}", hidden.error().message));
  }
  set_overlay_ignore_cursor(*window, true);
}

}  // namespace

std::string_view overlay_appearance_variant(settings::OverlayAppearance appearance) {
  return appearance == settings::OverlayAppearance::Minimal ? "Minimal" : "Full";
}

void present_overlay(shell::App& app, const std::shared_ptr<OverlayPresenter>& presenter,
                     OverlayPresentation presentation) {
  // The closure owns the presentation and a share of the presenter, since it may run after the
  // caller has returned. The app is held by reference and has to outlive the queued work.
  app.run_on_main([&app, presenter, presentation = std::move(presentation)] {
    // Renders from several threads reach the main thread in any order: only newer ones count.
    if (presentation.sequence <= presenter->applied_sequence) {
      log_diagnostic_info(fmt::format("overlay presentation skipped sequence={} applied={}",
                                      presentation.sequence, presenter->applied_sequence));
      return;
    }
    // The test and this update both run on the main thread, so no other queued presentation can
    // come between them. With 8 applied, a late 7 is skipped, and so is a second 8.
    presenter->applied_sequence = presentation.sequence;
    present_pill(app, *presenter, presentation);
    render_mascot(app, presentation.mascot, presentation.previous_mascot);
  });
}

void set_overlay_size(shell::Window& window, shell::Size size) {
  if (auto sized = window.set_size(size); !sized) {
    log_diagnostic_info(fmt::format("overlay size set failed error={}", sized.error().message));
  }
}

// Enabled means the window lets the pointer through to whatever lies below it. Both the pill and
// the mascot use this.
void set_overlay_ignore_cursor(shell::Window& window, bool enabled) {
  if (auto set = window.set_ignore_cursor_events(enabled); !set) {
    log_diagnostic_info(fmt::format("overlay ignore cursor events failed enabled={} error={}",
                                    flag(enabled), set.error().message));
  }
}

// Picks a monitor, works out the place for the given size and moves the window only if that place
// is new. The size is not applied here, so callers set it themselves with set_overlay_size.
void position_overlay(shell::App& app, OverlayPresenter& presenter, shell::Window& window,
                      shell::Size size, settings::OverlayAppearance appearance,
                      settings::OverlayPosition position, bool reanchor) {
  std::optional<shell::Monitor> monitor;
  if (!reanchor) {
    if (auto current = window.current_monitor()) monitor = *current;
  }
  // Also the fallback when the pill was to stay on its monitor but the window could not name one.
  if (!monitor) monitor = anchor_monitor(app, window);
  if (!monitor) return;

  const MonitorArea area = monitor_area(*monitor);
  const OverlayPlacement placed = overlay_placement(area, size, position);
  // The last place is compared and replaced under one lock. If the lock cannot be had, the window
  // is moved without the comparison.
  if (auto last = presenter.last_overlay_position.lock()) {
    // An unchanged place also skips the raise and the log line below; present_pill raises the
    // window itself after showing it.
    if (**last == placed.logical) return;
    **last = placed.logical;
  }
  // GTK places windows in logical pixels on every monitor of an X screen.
  auto moved = window.set_position(placed.logical);
  if (!moved) {
    log_diagnostic_info(fmt::format("overlay position failed x={} y={} error={}", placed.physical.x,
                                    placed.physical.y, moved.error().message));
    return;
  }
  (void)window.raise_above();
  const auto& work = area.work_area;
  // The logged coordinates are the physical ones, while the move above used the logical ones, so
  // on a scaled monitor the two differ.
  log_diagnostic_info(fmt::format(
      "overlay positioned x={} y={} anchor={} appearance={} monitor_left={} monitor_top={} "
      "monitor_right={} monitor_bottom={} scale={:.2f}",
      placed.physical.x, placed.physical.y, settings::overlay_position_variant_name(position),
      overlay_appearance_variant(appearance), work.left, work.top, work.right, work.bottom,
      area.scale));
}

// Undoes any maximizing, then sets the fixed size and the default place. The size is set even when
// there is no monitor to place the window on.
void reset_mascot_layout(shell::App& app, shell::Window& window) {
  (void)window.set_maximized(false);
  if (auto sized = window.set_size(kMascotSize); !sized) {
    log_diagnostic_info(fmt::format("mascot size reset failed error={}", sized.error().message));
  }
  auto primary = primary_monitor(app);
  if (!primary) return;
  auto scale_read = window.scale_factor();
  // A scale that is unreadable, zero or negative counts as 1.0, which keeps the divisions below
  // defined.
  const double scale = scale_read && *scale_read > 0 ? *scale_read : 1.0;
  // The place is computed in physical pixels and divided by the scale for the window call: a
  // physical x of 3000 at scale 2 becomes 1500.
  const shell::Position physical = mascot_position(monitor_area(*primary).work_area, scale);
  (void)window.set_position({round_to_i32(physical.x / scale), round_to_i32(physical.y / scale)});
}

}  // namespace torvel::app
