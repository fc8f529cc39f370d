/*
 * Turns the outline JSON a page sends into rectangles that together make up the window's region.
 * parse_window_region takes either a `rects` list, checked and copied one by one, or a rounded
 * rectangle, which parse_window_shape checks and shape_bands slices into rows. outline_view_size
 * reads the view size from the same text on its own, so a bad size there does not fail the region.
 * Numbers pass through pixel(), which bounds and rounds them.
 */
#include "shell/window_shape.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

namespace torvel::shell {

namespace {

constexpr const char* kInvalidShape =
    "invalid args for command `plugin:window|set_shape`: expected x, y, width, height and radius "
    "as numbers, or rects as a list of [x, y, width, height]";

// A whole pixel from a JSON number within the sizes a window can have.
std::optional<int> pixel(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  // The range is checked before rounding, so the result fits an int; halves round away from zero,
  // 10.5 to 11 and -10.5 to -11.
  if (!std::isfinite(number) || std::abs(number) > 100000.0) return std::nullopt;
  return static_cast<int>(std::lround(number));
}

}  // namespace

Result<WindowShape> parse_window_shape(std::string_view args_json) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // fails the next check.
  const auto args = nlohmann::json::parse(args_json, nullptr, false);
  const auto invalid = [] { return fail(kInvalidShape, ErrorKind::InvalidInput); };
  if (!args.is_object()) return invalid();
  int values[5] = {};
  const char* keys[5] = {"x", "y", "width", "height", "radius"};
  for (int i = 0; i < 5; ++i) {
    const auto found = args.find(keys[i]);
    const auto value = found == args.end() ? std::nullopt : pixel(*found);
    if (!value) return invalid();
    values[i] = *value;
  }
  WindowShape shape{values[0], values[1], values[2], values[3], values[4]};
  if (shape.width <= 0 || shape.height <= 0 || shape.radius < 0) return invalid();
  // Keeps 2 * radius within both sides, which shape_bands relies on for positive widths: a 20 by 7
  // shape with radius 9 gets radius 3 and one middle row.
  shape.radius = std::min(shape.radius, std::min(shape.width, shape.height) / 2);
  return shape;
}

std::vector<ShapeBand> shape_bands(const WindowShape& shape) {
  std::vector<ShapeBand> bands;
  const int r = shape.radius;
  // How far row `row` of a corner (0 at the outer edge) is indented: the circle through the
  // middle of the row.
  auto indent = [r](int row) {
    // For r = 4 and row 0, dy is 3.5 and the indent is 4 - sqrt(16 - 12.25) = 2.06, rounded to 2;
    // rows 1 to 3 give 1, 0 and 0.
    const double dy = r - (row + 0.5);
    return static_cast<int>(std::lround(r - std::sqrt(std::max(0.0, double(r) * r - dy * dy))));
  };
  for (int row = 0; row < r; ++row) {
    const int in = indent(row);
    bands.push_back({shape.x + in, shape.y + row, shape.width - 2 * in, 1});
  }
  if (shape.height - 2 * r > 0) {
    bands.push_back({shape.x, shape.y + r, shape.width, shape.height - 2 * r});
  }
  // The same indents mirrored, from the innermost row outwards, so the bands run top to bottom
  // without overlap.
  for (int row = r - 1; row >= 0; --row) {
    const int in = indent(row);
    bands.push_back({shape.x + in, shape.y + shape.height - 1 - row, shape.width - 2 * in, 1});
  }
  return bands;
}

Result<std::vector<ShapeBand>> parse_window_region(std::string_view args_json) {
  const auto args = nlohmann::json::parse(args_json, nullptr, false);
  // Malformed text also goes this way, so parse_window_shape supplies the error for it.
  if (!args.is_object() || !args.contains("rects")) {
    auto shape = parse_window_shape(args_json);
    if (!shape) return fail(shape.error());
    return shape_bands(*shape);
  }
  const auto invalid = [] { return fail(kInvalidShape, ErrorKind::InvalidInput); };
  const auto& rects = args["rects"];
  if (!rects.is_array() || rects.empty() || rects.size() > kMaxShapeRects) return invalid();
  std::vector<ShapeBand> bands;
  bands.reserve(rects.size());
  for (const auto& rect : rects) {
    if (!rect.is_array() || rect.size() != 4) return invalid();
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
      const auto value = pixel(rect[i]);
      if (!value) return invalid();
      values[i] = *value;
    }
    if (values[2] <= 0 || values[3] <= 0) return invalid();
    bands.push_back({values[0], values[1], values[2], values[3]});
  }
  return bands;
}

std::optional<Size> outline_view_size(std::string_view args_json) {
  const auto args = nlohmann::json::parse(args_json, nullptr, false);
  if (!args.is_object()) return std::nullopt;
  const auto width = args.find("viewWidth");
  const auto height = args.find("viewHeight");
  if (width == args.end() || height == args.end()) return std::nullopt;
  const auto w = pixel(*width);
  const auto h = pixel(*height);
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  return Size{*w, *h};
}

}  // namespace torvel::shell
