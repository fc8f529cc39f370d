#pragma once

// Where the overlay pill and the mascot go: pure arithmetic over a monitor record, so every corner
// and edge can be checked without a display.

#include <cstdint>
#include <vector>

#include "settings/app_settings.h"
#include "shell/app.h"

namespace torvel::app {

inline constexpr double kOverlayMargin = 12.0;  // logical pixels from the work area's edges
inline constexpr double kMascotMargin = 18.0;   // logical pixels, scaled by the monitor
inline constexpr shell::Size kMascotSize{248, 138};

// A rectangle in physical pixels (left and top inclusive, right and bottom exclusive).
struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const PixelRect&) const = default;
};

// A monitor's rectangle and work area in physical pixels, with its scale factor.
struct MonitorArea {
  PixelRect bounds;
  PixelRect work_area;
  double scale = 1.0;
};

// The physical form of a monitor the shell reports in logical units; without a known work area
// the whole monitor counts.
MonitorArea monitor_area(const shell::Monitor& monitor);

// The work area in logical pixels.
struct LogicalArea {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

LogicalArea logical_work_area(const MonitorArea& monitor);

struct OverlayPlacement {
  shell::Position logical;   // rounded, halves away from zero
  shell::Position physical;  // the logical place times the monitor's scale, rounded
};

// The pill's top-left corner for a window of `size` (logical) at `position` of the monitor's work
// area.
OverlayPlacement overlay_placement(const MonitorArea& monitor, shell::Size size,
                                   settings::OverlayPosition position);

// The mascot's top-left corner in physical pixels: bottom-right of the work area, 18 logical
// pixels in from both edges.
shell::Position mascot_position(const PixelRect& work_area, double scale);

// Rounds halves away from zero and converts with saturation; NaN gives 0.
std::int32_t round_to_i32(double value);

// The monitor whose rectangle holds the logical `point` (left and top inclusive), if any.
const shell::Monitor* monitor_at(const std::vector<shell::Monitor>& monitors,
                                 shell::Position point);

}  // namespace torvel::app
