#pragma once

// The recipe picker: a small frameless window, toggled by its hotkey, opened on the monitor under
// the pointer at the overlay pill's corner (next to the pill when it is there), and the commands
// that open and close it. Window work runs on the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "insertion/desktop.h"
#include "settings/app_settings.h"
#include "shell/app.h"

namespace torvel::insertion {

inline constexpr std::string_view kRecipePickerLabel = "recipe_picker";
inline constexpr std::string_view kOverlayWindowLabel = "dictation_overlay";
inline constexpr std::string_view kRecipePickerTitle = "Torvel Recipes";

// A rectangle in physical pixels.
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

struct PickerScreen {
  double scale = 1.0;  // the picker window's own scale factor
  settings::OverlayPosition anchor = settings::OverlayPosition::BottomCenter;
  std::int32_t cursor_x = 0;
  std::int32_t cursor_y = 0;
  std::vector<shell::Monitor> monitors;  // physical pixels
  std::optional<PixelRect> overlay;      // the pill's outer rectangle, when it exists
};

struct PickerPlacement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool stacked_on_overlay = false;
  bool operator==(const PickerPlacement&) const = default;
};

// Half away from zero, clamped to 32 bits, not-a-number as 0.
std::int32_t round_pixels(double value);
// The pill's rectangle when its centre lies on the monitor.
std::optional<PixelRect> overlay_rect_on_monitor(const PixelRect& monitor,
                                                 const std::optional<PixelRect>& overlay);
// Fails with "no monitor available for cursor" when there is no monitor at all.
Result<PickerPlacement> place_recipe_picker(const PickerScreen& screen);

using SettingsReader = std::function<Result<settings::AppSettings>()>;

// Saves the window in front as the target of the next recipe run, as the picker opens: any
// window, Torvel's own main window included; the picker itself keeps the saved one, and no window
// in front forgets it, so that keys never go to a window of an earlier opening.
void remember_window_behind_picker(const Desktop& desktop);

// Main thread only.
Result<void> show_recipe_picker(shell::App& app, const SettingsReader& read_settings);
Result<void> hide_recipe_picker(shell::App& app);
void toggle_recipe_picker(shell::App& app, const SettingsReader& read_settings);
// The commands: open always shows (a visible picker is placed again and refocused).
Result<void> open_recipe_picker(shell::App& app, const SettingsReader& read_settings);
Result<void> cancel_recipe_picker(shell::App& app);
// The hotkey handler: on a press, queues the toggle on the main thread and returns.
void on_recipe_picker_hotkey(shell::App& app, bool pressed, SettingsReader read_settings);
// Hides the picker from a worker thread: runs on the main thread and waits for it.
Result<void> hide_recipe_picker_from_worker(shell::App& app);

// The application whose picker recipe runs hide (registered once by the desktop runtime; the
// application outlives every run). Without one, runs hide nothing.
void register_recipe_picker_app(shell::App* app);
Result<void> hide_registered_recipe_picker();

}  // namespace torvel::insertion
