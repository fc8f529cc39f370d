#pragma once

// The outline of what a transparent window really draws (the overlay's pill), as its page reports
// it. Without a compositor the window's see-through parts would show black, so the window is cut
// to this outline instead.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/app.h"

namespace torvel::shell {

// A rounded rectangle in the window's own logical pixels.
struct WindowShape {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int radius = 0;
  bool operator==(const WindowShape&) const = default;
};

struct ShapeBand {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ShapeBand&) const = default;
};

// Reads `{"x":..,"y":..,"width":..,"height":..,"radius":..}` (numbers, rounded to whole pixels);
// the size must be positive and the radius at most half the shorter side (it is clamped there).
Result<WindowShape> parse_window_shape(std::string_view args_json);

// The shape as horizontal bands that X can combine into a window's region: one band per pixel
// row through the rounded corners, and one for the straight middle.
std::vector<ShapeBand> shape_bands(const WindowShape& shape);

// What a page may send: the rounded rectangle above, or `{"rects":[[x,y,width,height],...]}`
// (at most kMaxShapeRects rectangles of positive size; the mascot's outline, pixel row by pixel
// row). Either way the region as bands.
inline constexpr std::size_t kMaxShapeRects = 4096;
Result<std::vector<ShapeBand>> parse_window_region(std::string_view args_json);

// The size of the page's view when it laid out the outline (`viewWidth`, `viewHeight`, logical
// pixels), when the page says it: an outline laid out at another size than the window's is of a
// layout the window is leaving.
std::optional<Size> outline_view_size(std::string_view args_json);

}  // namespace torvel::shell
