#include "shell/window_shape.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace torvel::shell {

Result<WindowShape> parse_window_shape(std::string_view args_json) {
  const auto args = nlohmann::json::parse(args_json, nullptr, false);
  const auto invalid = [] {
    return fail(
        "invalid args for command `plugin:window|set_shape`: expected x, y, width, "
        "height and radius as numbers",
        ErrorKind::InvalidInput);
  };
  if (!args.is_object()) return invalid();
  int values[5] = {};
  const char* keys[5] = {"x", "y", "width", "height", "radius"};
  for (int i = 0; i < 5; ++i) {
    const auto found = args.find(keys[i]);
    if (found == args.end() || !found->is_number()) return invalid();
    const double value = found->get<double>();
    if (!std::isfinite(value) || std::abs(value) > 100000.0) return invalid();
    values[i] = static_cast<int>(std::lround(value));
  }
  WindowShape shape{values[0], values[1], values[2], values[3], values[4]};
  if (shape.width <= 0 || shape.height <= 0 || shape.radius < 0) return invalid();
  shape.radius = std::min(shape.radius, std::min(shape.width, shape.height) / 2);
  return shape;
}

std::vector<ShapeBand> shape_bands(const WindowShape& shape) {
  std::vector<ShapeBand> bands;
  const int r = shape.radius;
  // How far row `row` of a corner (0 at the outer edge) is indented: the circle through the
  // middle of the row.
  auto indent = [r](int row) {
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
  for (int row = r - 1; row >= 0; --row) {
    const int in = indent(row);
    bands.push_back({shape.x + in, shape.y + shape.height - 1 - row, shape.width - 2 * in, 1});
  }
  return bands;
}

}  // namespace torvel::shell
