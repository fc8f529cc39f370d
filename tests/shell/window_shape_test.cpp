#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "shell/window_shape.h"

namespace torvel::shell {
namespace {

TEST(WindowShape, ReadsTheReportedOutline) {
  // [arguments, the shape read, or none when refused]
  const std::vector<std::pair<std::string, std::optional<WindowShape>>> cases = {
      {R"({"x":12,"y":8,"width":316,"height":50,"radius":14})", WindowShape{12, 8, 316, 50, 14}},
      // Layout sizes come in fractions of a pixel.
      {R"({"x":11.6,"y":8.4,"width":315.5,"height":49.7,"radius":14})",
       WindowShape{12, 8, 316, 50, 14}},
      // A radius beyond half the shorter side is a capsule.
      {R"({"x":0,"y":0,"width":100,"height":30,"radius":9999})", WindowShape{0, 0, 100, 30, 15}},
      {R"({"x":0,"y":0,"width":100,"height":30,"radius":0})", WindowShape{0, 0, 100, 30, 0}},
      {R"({"x":0,"y":0,"width":0,"height":30,"radius":0})", std::nullopt},
      {R"({"x":0,"y":0,"width":100,"height":-3,"radius":0})", std::nullopt},
      {R"({"x":0,"y":0,"width":100,"height":30,"radius":-1})", std::nullopt},
      {R"({"x":0,"y":0,"width":100,"height":30})", std::nullopt},
      {R"({"x":"0","y":0,"width":100,"height":30,"radius":4})", std::nullopt},
      {R"({"x":1e300,"y":0,"width":100,"height":30,"radius":4})", std::nullopt},
      {R"([0,0,100,30,4])", std::nullopt},
      {R"(not json)", std::nullopt},
  };
  for (const auto& [args, expected] : cases) {
    const auto shape = parse_window_shape(args);
    if (expected) {
      ASSERT_TRUE(shape.has_value()) << args << ": " << shape.error().message;
      EXPECT_EQ(*shape, *expected) << args;
    } else {
      ASSERT_FALSE(shape.has_value()) << args;
      EXPECT_NE(shape.error().message.find("plugin:window|set_shape"), std::string::npos);
    }
  }
}

TEST(WindowShape, ReadsTheSizeTheOutlineWasLaidOutAt) {
  // [arguments, the view's size read, or none when not said or not a size]
  const std::vector<std::pair<std::string, std::optional<Size>>> cases = {
      {R"({"x":12,"y":8,"width":316,"height":50,"radius":14,"viewWidth":340,"viewHeight":72})",
       Size{340, 72}},
      {R"({"x":12,"y":8,"width":316,"height":50,"radius":14,"viewWidth":339.6,"viewHeight":72.2})",
       Size{340, 72}},
      // An older page, or another one, says nothing of it.
      {R"({"x":12,"y":8,"width":316,"height":50,"radius":14})", std::nullopt},
      {R"({"rects":[[0,0,10,10]]})", std::nullopt},
      {R"({"viewWidth":340})", std::nullopt},
      {R"({"viewWidth":0,"viewHeight":72})", std::nullopt},
      {R"({"viewWidth":340,"viewHeight":"72"})", std::nullopt},
      {R"({"viewWidth":1e300,"viewHeight":72})", std::nullopt},
      {R"(not json)", std::nullopt},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(outline_view_size(args), expected) << args;
  }
}

// The bands of a shape, pixel by pixel: whether (x, y) is inside.
bool covered(const std::vector<ShapeBand>& bands, int x, int y) {
  for (const auto& band : bands) {
    if (x >= band.x && x < band.x + band.width && y >= band.y && y < band.y + band.height) {
      return true;
    }
  }
  return false;
}

TEST(WindowShape, BandsFollowTheRoundedCorners) {
  const std::vector<WindowShape> shapes = {
      {12, 8, 316, 50, 14},
      {0, 0, 40, 40, 20},  // a circle
      {5, 5, 30, 10, 0},   // square corners: one band
      {3, 2, 120, 28, 14},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height << " r" << shape.radius);
    const auto bands = shape_bands(shape);
    if (shape.radius == 0) {
      ASSERT_EQ(bands.size(), 1u);
      EXPECT_EQ(bands[0], (ShapeBand{shape.x, shape.y, shape.width, shape.height}));
      continue;
    }
    // Every pixel row of the shape is covered, no band leaves the rectangle or overlaps another.
    int rows = 0;
    for (const auto& band : bands) {
      EXPECT_GE(band.x, shape.x);
      EXPECT_LE(band.x + band.width, shape.x + shape.width);
      EXPECT_GT(band.width, 0);
      rows += band.height;
    }
    EXPECT_EQ(rows, shape.height);
    const double r = shape.radius;
    for (int y = shape.y; y < shape.y + shape.height; ++y) {
      for (int x = shape.x; x < shape.x + shape.width; ++x) {
        // The distance of the pixel's centre from the nearest corner circle's centre.
        const double cx = std::clamp(x + 0.5, shape.x + r, shape.x + shape.width - r);
        const double cy = std::clamp(y + 0.5, shape.y + r, shape.y + shape.height - r);
        const double distance = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        // Pixels well inside are drawn, pixels well outside are cut; the edge may go either way.
        if (distance < r - 1.0) {
          EXPECT_TRUE(covered(bands, x, y)) << x << "," << y;
        }
        if (distance > r + 1.0) {
          EXPECT_FALSE(covered(bands, x, y)) << x << "," << y;
        }
      }
    }
    // Top and bottom mirror each other.
    EXPECT_EQ(bands.front().x, bands.back().x);
    EXPECT_EQ(bands.front().width, bands.back().width);
  }
}

}  // namespace
}  // namespace torvel::shell

namespace torvel::shell {
namespace {

TEST(WindowShape, ReadsARegionOfRectanglesOrTheRoundedOutline) {
  // [arguments, the bands read, or none when refused]
  const std::vector<std::pair<std::string, std::optional<std::vector<ShapeBand>>>> cases = {
      {R"({"rects":[[160,90,20,1],[158.6,91,24.4,2]]})",
       std::vector<ShapeBand>{{160, 90, 20, 1}, {159, 91, 24, 2}}},
      // The rounded outline reads as its bands.
      {R"({"x":5,"y":5,"width":30,"height":10,"radius":0})",
       std::vector<ShapeBand>{{5, 5, 30, 10}}},
      {R"({"rects":[]})", std::nullopt},
      {R"({"rects":[[0,0,0,4]]})", std::nullopt},
      {R"({"rects":[[0,0,4]]})", std::nullopt},
      {R"({"rects":[[0,0,4,"4"]]})", std::nullopt},
      {R"({"rects":[[0,0,4,1e300]]})", std::nullopt},
      {R"({"rects":{"x":0}})", std::nullopt},
      {R"({"rects":[[0,0,4,4]],"x":1})", std::vector<ShapeBand>{{0, 0, 4, 4}}},
  };
  for (const auto& [args, expected] : cases) {
    const auto region = parse_window_region(args);
    if (expected) {
      ASSERT_TRUE(region.has_value()) << args << ": " << region.error().message;
      EXPECT_EQ(*region, *expected) << args;
    } else {
      ASSERT_FALSE(region.has_value()) << args;
      EXPECT_NE(region.error().message.find("plugin:window|set_shape"), std::string::npos);
    }
  }
  // A page may not hand X an unbounded list.
  std::string many = R"({"rects":[)";
  for (std::size_t i = 0; i <= kMaxShapeRects; ++i)
    many += (i ? ",[0,0,1,1]" : "[0,0,1,1]");
  EXPECT_FALSE(parse_window_region(many + "]}").has_value());
}

}  // namespace
}  // namespace torvel::shell
