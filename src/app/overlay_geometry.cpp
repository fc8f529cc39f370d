/*
 * Converts monitor rectangles between logical and physical pixels and works out the top-left
 * corners of the pill and the mascot. The pill's path goes from monitor_area through
 * logical_work_area to overlay_placement, while mascot_position stays in physical pixels
 * throughout. A scale of zero or less counts as 1, and whole-number results go through
 * round_to_i32.
 */
#include "app/overlay_geometry.h"

#include <cmath>
#include <limits>

namespace torvel::app {

MonitorArea monitor_area(const shell::Monitor& monitor) {
  const double s = monitor.scale > 0 ? monitor.scale : 1.0;
  auto physical = [s](shell::Position at, shell::Size size) {
    // Each edge is scaled and rounded by itself, not the width, so rectangles that touch in
    // logical units still touch at the same scale. At 1.5, x 100 and width 101 give left 150 and
    // right 302.
    return PixelRect{round_to_i32(at.x * s), round_to_i32(at.y * s),
                     round_to_i32((at.x + size.width) * s), round_to_i32((at.y + size.height) * s)};
  };
  const PixelRect bounds = physical(monitor.position, monitor.size);
  const bool known = monitor.work_size.width > 0 && monitor.work_size.height > 0;
  return MonitorArea{bounds, known ? physical(monitor.work_position, monitor.work_size) : bounds,
                     s};
}

LogicalArea logical_work_area(const MonitorArea& monitor) {
  const double s = monitor.scale > 0 ? monitor.scale : 1.0;
  const auto& m = monitor.bounds;
  const auto& w = monitor.work_area;
  return LogicalArea{(w.left - m.left) / s + m.left / s, (w.top - m.top) / s + m.top / s,
                     (w.right - m.left) / s + m.left / s, (w.bottom - m.top) / s + m.top / s};
}

std::int32_t round_to_i32(double value) {
  // NaN has to be caught first: it fails both range checks below, and converting it to an integer
  // is undefined.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // The range is checked before the cast because converting a double outside the int32 range is
  // undefined behaviour.
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(rounded);
}

OverlayPlacement overlay_placement(const MonitorArea& monitor, shell::Size size,
                                   settings::OverlayPosition position) {
  using settings::OverlayPosition;
  const LogicalArea area = logical_work_area(monitor);
  const double w = size.width;
  const double h = size.height;
  // For an area from 0 to 1920 and a width of 340 this gives 790, and far_x gives 1568. A window
  // wider than the area hangs over both sides equally.
  const double center_x = area.left + (area.right - area.left - w) * 0.5;
  const double near_x = area.left + kOverlayMargin;
  const double far_x = area.right - w - kOverlayMargin;
  const double top_y = area.top + kOverlayMargin;
  const double bottom_y = area.bottom - h - kOverlayMargin;
  double x = center_x;
  double y = bottom_y;
  switch (position) {
    case OverlayPosition::TopLeft:
      x = near_x, y = top_y;
      break;
    case OverlayPosition::TopCenter:
      x = center_x, y = top_y;
      break;
    case OverlayPosition::TopRight:
      x = far_x, y = top_y;
      break;
    case OverlayPosition::BottomLeft:
      x = near_x, y = bottom_y;
      break;
    case OverlayPosition::BottomCenter:
      x = center_x, y = bottom_y;
      break;
    case OverlayPosition::BottomRight:
      x = far_x, y = bottom_y;
      break;
  }
  const double s = monitor.scale > 0 ? monitor.scale : 1.0;
  // The physical corner is derived from the rounded logical one, so both name the same place. At
  // scale 1.5, x 790.5 becomes 791 and then 1187; scaling the unrounded value would give 1186.
  const std::int32_t xr = round_to_i32(x);
  const std::int32_t yr = round_to_i32(y);
  return OverlayPlacement{{xr, yr}, {round_to_i32(s * xr), round_to_i32(s * yr)}};
}

shell::Position mascot_position(const PixelRect& work_area, double scale) {
  const double s = scale > 0 ? scale : 1.0;
  // Size and margin are logical and are scaled first: with a right edge of 2880 and scale 1.5, x
  // is 2880 - 372 - 27 = 2481.
  return {round_to_i32(work_area.right - kMascotSize.width * s - kMascotMargin * s),
          round_to_i32(work_area.bottom - kMascotSize.height * s - kMascotMargin * s)};
}

const shell::Monitor* monitor_at(const std::vector<shell::Monitor>& monitors,
                                 shell::Position point) {
  for (const auto& monitor : monitors) {
    const auto& at = monitor.position;
    // Right and bottom are exclusive, so a point on the edge shared by two neighbours belongs to
    // one of them. Where monitors overlap, the first in the list wins. The returned pointer refers
    // into the caller's vector.
    if (point.x >= at.x && point.x < at.x + monitor.size.width && point.y >= at.y &&
        point.y < at.y + monitor.size.height) {
      return &monitor;
    }
  }
  return nullptr;
}

}  // namespace torvel::app
