/*
 * Opens, places and hides the recipe picker window. Opening first records the window in front as
 * the selection target, then gathers monitor, cursor and overlay geometry in physical pixels,
 * computes a position from it, converts that back to the shell's units and shows the window. If
 * placement fails the picker is still shown, just not moved. The hotkey and worker entry points
 * pass their work to the main thread, and a registered app pointer lets callers without an app
 * reference hide the picker.
 */
#include "insertion/recipe_picker.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <memory>

#include "core/log.h"
#include "insertion/instructions.h"
#include "insertion/selection_prompt.h"

namespace torvel::insertion {
namespace {

using settings::OverlayPosition;

// In the shell's units; place_recipe_picker multiplies them by the scale. At 1.5 the picker is 540
// by 495 pixels with a margin of 18.
constexpr int kPickerWidth = 360;
constexpr int kPickerHeight = 330;
constexpr int kPickerMargin = 12;

bool anchor_left(OverlayPosition a) {
  return a == OverlayPosition::TopLeft || a == OverlayPosition::BottomLeft;
}
bool anchor_right(OverlayPosition a) {
  return a == OverlayPosition::TopRight || a == OverlayPosition::BottomRight;
}
bool anchor_top(OverlayPosition a) {
  return a == OverlayPosition::TopLeft || a == OverlayPosition::TopCenter ||
         a == OverlayPosition::TopRight;
}

PixelRect to_pixels(const shell::Monitor& monitor) {
  return {monitor.position.x, monitor.position.y, monitor.size.width, monitor.size.height};
}

// The right and bottom edges are exclusive, so a point on the border of two adjacent monitors
// belongs to one of them: x = 1920 is outside a monitor covering 0 to 1919. The sums are 64-bit so
// that a large position plus a size cannot overflow.
bool contains(const PixelRect& r, std::int64_t x, std::int64_t y) {
  return r.x <= x && x < std::int64_t{r.x} + r.width && r.y <= y &&
         y < std::int64_t{r.y} + r.height;
}

shell::WindowConfig picker_config() {
  shell::WindowConfig config;
  config.label = std::string(kRecipePickerLabel);
  config.page = "recipe_picker.html";
  config.title = std::string(kRecipePickerTitle);
  config.size = {kPickerWidth, kPickerHeight};
  config.resizable = false;
  config.decorations = false;
  config.transparent = true;
  config.always_on_top = true;
  // Built hidden so that show_recipe_picker can position it before it appears.
  config.visible = false;
  config.focused = true;
  config.skip_taskbar = true;
  return config;
}

// The screen facts in physical pixels (the shell's positions times the scale).
Result<PickerScreen> read_screen(shell::App& app, shell::Window& picker,
                                 const SettingsReader& read_settings) {
  PickerScreen screen;
  // An empty reader or a failed read is not an error here: the anchor falls back to BottomCenter.
  auto settings = read_settings ? read_settings() : Result<settings::AppSettings>(fail(""));
  screen.anchor = settings ? settings->overlay_position : OverlayPosition::BottomCenter;
  // The picker's own scale converts the cursor, monitors and overlay alike, which puts them in one
  // coordinate space for the comparisons in place_recipe_picker.
  auto scale = picker.scale_factor();
  if (!scale) return fail(fmt::format("picker scale_factor failed: {}", scale.error().message));
  screen.scale = *scale;
  auto cursor = app.cursor_position();
  if (!cursor) return fail("GetCursorPos failed");
  screen.cursor_x = round_pixels(cursor->x * screen.scale);
  screen.cursor_y = round_pixels(cursor->y * screen.scale);
  auto monitors = app.monitors();
  if (!monitors) {
    return fail(fmt::format("available_monitors failed: {}", monitors.error().message));
  }
  for (auto monitor : *monitors) {
    monitor.position = {round_pixels(monitor.position.x * screen.scale),
                        round_pixels(monitor.position.y * screen.scale)};
    monitor.size = {round_pixels(monitor.size.width * screen.scale),
                    round_pixels(monitor.size.height * screen.scale)};
    screen.monitors.push_back(monitor);
  }
  // The overlay is optional: if the window does not exist or its geometry cannot be read,
  // screen.overlay stays empty and the picker is placed by the monitor's edges alone.
  if (shell::Window* overlay = app.window(kOverlayWindowLabel); overlay != nullptr) {
    auto position = overlay->outer_position();
    auto size = overlay->outer_size();
    if (position && size) {
      screen.overlay = PixelRect{
          round_pixels(position->x * screen.scale), round_pixels(position->y * screen.scale),
          round_pixels(size->width * screen.scale), round_pixels(size->height * screen.scale)};
    }
  }
  return screen;
}

}  // namespace

void remember_window_behind_picker(const Desktop& desktop) {
  // Read on the main thread: only what the window system answers at once, never the
  // accessibility bus.
  InsertionTarget front = capture_window_in_front(desktop);
  // With no window in front, the target from an earlier opening is dropped so that it is not taken
  // for the current one.
  if (front.hwnd == 0) {
    forget_selection_target();
    return;
  }
  // A second open while the picker is in front: the window it was opened over stays the target.
  if (front.process_id == static_cast<std::uint32_t>(getpid()) &&
      front.window_title == kRecipePickerTitle) {
    return;
  }
  remember_selection_target(std::move(front));
}

// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3), turns NaN into 0 and clamps to the
// 32-bit range. The checks come before the cast because casting an out-of-range double to an
// integer is undefined behaviour; they also catch both infinities.
std::int32_t round_pixels(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (rounded <= std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(rounded);
}

// Returns the overlay only if its centre lies on this monitor. An overlay at x = 1900 with width
// 200 has its centre at 2000, so it counts for the monitor starting at 1920 and not for the one
// ending there.
std::optional<PixelRect> overlay_rect_on_monitor(const PixelRect& monitor,
                                                 const std::optional<PixelRect>& overlay) {
  if (!overlay) return std::nullopt;
  const std::int64_t cx = std::int64_t{overlay->x} + overlay->width / 2;
  const std::int64_t cy = std::int64_t{overlay->y} + overlay->height / 2;
  if (!contains(monitor, cx, cy)) return std::nullopt;
  return overlay;
}

// Works purely on the given numbers. On a 1920 by 1080 monitor at the origin, with scale 1,
// BottomCenter and no overlay, x is (1920 - 360) / 2 = 780 and y is 1080 - 12 - 330 = 738. With an
// overlay at (860, 1000) sized 200 by 60, x is 860 + 100 - 180 = 780 and y is 1000 - 12 - 330 =
// 658, just above it.
Result<PickerPlacement> place_recipe_picker(const PickerScreen& screen) {
  const std::int64_t w = round_pixels(kPickerWidth * screen.scale);
  const std::int64_t h = round_pixels(kPickerHeight * screen.scale);
  const std::int64_t m = round_pixels(kPickerMargin * screen.scale);

  std::optional<PixelRect> monitor;
  for (const auto& candidate : screen.monitors) {
    if (contains(to_pixels(candidate), screen.cursor_x, screen.cursor_y)) {
      monitor = to_pixels(candidate);
      break;
    }
  }
  // Reached when the cursor is on none of the monitors. If no monitor is marked primary either,
  // the call fails and show_recipe_picker leaves the window where it is.
  if (!monitor) {
    for (const auto& candidate : screen.monitors) {
      if (candidate.primary) monitor = to_pixels(candidate);
    }
  }
  if (!monitor) return fail("no monitor available for cursor");
  const std::int64_t left = monitor->x;
  const std::int64_t top = monitor->y;
  const std::int64_t right = left + monitor->width;
  const std::int64_t bottom = top + monitor->height;
  const OverlayPosition anchor = screen.anchor;

  std::int64_t x = anchor_left(anchor)    ? left + m
                   : anchor_right(anchor) ? right - m - w
                                          : left + (monitor->width - w) / 2;
  std::int64_t y = anchor_top(anchor) ? top + m : bottom - m - h;

  PickerPlacement placement;
  if (auto pill = overlay_rect_on_monitor(*monitor, screen.overlay)) {
    placement.stacked_on_overlay = true;
    // The picker lines up with the overlay's left edge, right edge or centre according to the
    // anchor, and sits below a top overlay or above a bottom one, one margin away.
    x = anchor_left(anchor)    ? pill->x
        : anchor_right(anchor) ? std::int64_t{pill->x} + pill->width - w
                               : std::int64_t{pill->x} + pill->width / 2 - w / 2;
    y = anchor_top(anchor) ? std::int64_t{pill->y} + pill->height + m
                           : std::int64_t{pill->y} - m - h;
  }
  // Keeps the picker a margin inside the monitor, for instance when the overlay sits close to an
  // edge. The right and bottom limits are applied last, so they win when the monitor is too small
  // to satisfy both sides.
  if (x < left + m) x = left + m;
  if (x + w > right - m) x = right - m - w;
  if (y < top + m) y = top + m;
  if (y + h > bottom - m) y = bottom - m - h;
  placement.x = round_pixels(static_cast<double>(x));
  placement.y = round_pixels(static_cast<double>(y));
  return placement;
}

// The window is created on first use and found by its label afterwards, since closing only hides
// it.
Result<void> show_recipe_picker(shell::App& app, const SettingsReader& read_settings) {
  shell::Window* picker = app.window(kRecipePickerLabel);
  if (picker == nullptr) {
    auto created = app.create_window(picker_config());
    if (!created) {
      return fail(fmt::format("Failed to build recipe picker window: {}", created.error().message));
    }
    picker = *created;
    log_diagnostic_info("recipe picker window built");
  }
  // Must come before show and set_focus, after which the picker itself could be the window in
  // front. Without a desktop the remembered target stays as it was.
  if (auto desktop = current_desktop()) remember_window_behind_picker(*desktop);

  auto placed = [&]() -> Result<void> {
    auto screen = read_screen(app, *picker, read_settings);
    if (!screen) return fail(screen.error());
    auto placement = place_recipe_picker(*screen);
    if (!placement) return fail(placement.error());
    // The shell positions windows in its own units: physical pixels over the scale.
    const shell::Position at{round_pixels(placement->x / screen->scale),
                             round_pixels(placement->y / screen->scale)};
    if (auto moved = picker->set_position(at); !moved) {
      return fail(fmt::format("set_position failed: {}", moved.error().message));
    }
    log_diagnostic_info(fmt::format(
        "recipe picker positioned x={} y={} anchor={} cursor=({},{}) stacked_on_overlay={}",
        placement->x, placement->y, settings::overlay_position_variant_name(screen->anchor),
        screen->cursor_x, screen->cursor_y, placement->stacked_on_overlay));
    return {};
  }();
  if (!placed) {
    log_diagnostic_info(
        fmt::format("recipe picker positioning failed error={} (showing at default location)",
                    placed.error().message));
  }
  if (auto shown = picker->show(); !shown) {
    return fail(fmt::format("Failed to show recipe picker: {}", shown.error().message));
  }
  (void)picker->set_focus();
  log_diagnostic_info("recipe picker opened");
  return {};
}

Result<void> hide_recipe_picker(shell::App& app) {
  shell::Window* picker = app.window(kRecipePickerLabel);
  // A picker that was never built counts as already hidden.
  if (picker == nullptr) return {};
  if (auto hidden = picker->hide(); !hidden) {
    return fail(fmt::format("Failed to hide recipe picker: {}", hidden.error().message));
  }
  log_diagnostic_info("recipe picker closed");
  // A spoken instruction is finished only from the picker: closed while Space was held (the focus
  // went elsewhere, Escape, its idle time), nothing would ever stop that microphone.
  cancel_instruction_recording();
  return {};
}

void toggle_recipe_picker(shell::App& app, const SettingsReader& read_settings) {
  auto toggled = [&]() -> Result<void> {
    auto settings = read_settings();
    if (!settings) return fail(settings.error());
    if (!settings->recipes_enabled) return fail("Recipes are turned off in Torvel settings.");
    shell::Window* picker = app.window(kRecipePickerLabel);
    if (picker != nullptr) {
      // If the visibility cannot be read, the picker is treated as hidden and shown.
      if (auto visible = picker->is_visible(); visible && *visible) return hide_recipe_picker(app);
    }
    return show_recipe_picker(app, read_settings);
  }();
  // The hotkey has no caller waiting for a result, so a failure ends in the log.
  if (!toggled) log_diagnostic_info("recipe picker toggle failed error=" + toggled.error().message);
}

// Unlike the toggle, this returns its errors and never hides: a picker that is already visible is
// positioned and shown again.
Result<void> open_recipe_picker(shell::App& app, const SettingsReader& read_settings) {
  auto settings = read_settings();
  if (!settings) return fail(settings.error());
  if (!settings->recipes_enabled) return fail("Recipes are turned off in Torvel settings.");
  return show_recipe_picker(app, read_settings);
}

Result<void> cancel_recipe_picker(shell::App& app) {
  return hide_recipe_picker(app);
}

void on_recipe_picker_hotkey(shell::App& app, bool pressed, SettingsReader read_settings) {
  // Only the press acts; reacting to the release as well would toggle the picker straight back.
  if (!pressed) return;
  log_diagnostic_info("recipe picker hotkey pressed");
  // The task may run after this function has returned, so it owns the reader. The app is captured
  // by reference and must outlive the task.
  app.run_on_main([&app, read_settings = std::move(read_settings)] {
    toggle_recipe_picker(app, read_settings);
  });
}

Result<void> hide_recipe_picker_from_worker(shell::App& app) {
  // The promise is shared because the wait below can time out while the task is still queued; the
  // task's own reference keeps the promise alive for a late set_value.
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto answer = done->get_future();
  app.run_on_main([&app, done] { done->set_value(hide_recipe_picker(app)); });
  // A timeout ends only the wait. The queued task is not withdrawn and can still hide the picker
  // later.
  if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    return fail("Failed to hide recipe picker: the main thread did not answer.");
  }
  return answer.get();
}

namespace {
// Not owned; atomic so that one thread can register the app while another asks for a hide.
std::atomic<shell::App*> picker_app{nullptr};
}  // namespace

void register_recipe_picker_app(shell::App* app) {
  picker_app = app;
}

Result<void> hide_registered_recipe_picker() {
  shell::App* app = picker_app.load();
  // With no app registered there is nothing to hide, which counts as success. Registering nullptr
  // brings this state back.
  if (app == nullptr) return {};
  return hide_recipe_picker_from_worker(*app);
}

}  // namespace torvel::insertion
