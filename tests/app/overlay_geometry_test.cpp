/*
 * Checks where the pill and the mascot land on a monitor. Tables of monitors, sizes and positions
 * go through the placement functions, and the results are compared in logical pixels, which leave
 * out the display scale, and in physical pixels, which are logical ones times the scale. The other
 * tests cover the steps beneath: finding the monitor under a point, turning a shell monitor into
 * physical rectangles, and rounding to 32 bits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/overlay_geometry.h"

namespace torvel::app {
namespace {

using settings::OverlayPosition;
using shell::Position;
using shell::Size;

// The work area ends 40 pixels above the bottom of the bounds, so a placement measured from the
// wrong rectangle shows up in the bottom cases.
const MonitorArea kPlain{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
// Both rectangles are physical: divided by 1.5 they give 1920 by 1120 logical pixels.
const MonitorArea kScaled{{0, 0, 2880, 1680}, {0, 0, 2880, 1680}, 1.5};
// A second monitor to the right of the first, with a panel on its top edge.
const MonitorArea kRight{{1920, 0, 3200, 1024}, {1920, 30, 3200, 1024}, 1.0};

struct PlacementCase {
  const char* name;
  MonitorArea monitor;
  // Logical, whatever the monitor's scale.
  Size size;
  OverlayPosition position;
  Position logical;
  Position physical;
};

// Edges keep 12 logical pixels of distance from the work area. For the scaled bottom-right case x
// is 1920 - 540 - 12 = 1368 and y is 1120 - 270 - 12 = 838; times 1.5 that gives 2052 and 1257.
TEST(OverlayPlacement, EveryCornerAndEdge) {
  const PlacementCase cases[] = {
      {"bottom-center pill",
       kPlain,
       {340, 72},
       OverlayPosition::BottomCenter,
       {790, 956},
       {790, 956}},
      {"top-right pill", kPlain, {340, 72}, OverlayPosition::TopRight, {1568, 12}, {1568, 12}},
      {"bottom-left pill", kPlain, {340, 72}, OverlayPosition::BottomLeft, {12, 956}, {12, 956}},
      {"top-left pill", kPlain, {340, 72}, OverlayPosition::TopLeft, {12, 12}, {12, 12}},
      {"top-center pill", kPlain, {340, 72}, OverlayPosition::TopCenter, {790, 12}, {790, 12}},
      {"bottom-right pill",
       kPlain,
       {340, 72},
       OverlayPosition::BottomRight,
       {1568, 956},
       {1568, 956}},
      {"scaled bottom-right",
       kScaled,
       {540, 270},
       OverlayPosition::BottomRight,
       {1368, 838},
       {2052, 1257}},
      {"scaled top-left", kScaled, {540, 270}, OverlayPosition::TopLeft, {12, 12}, {18, 18}},
      // (1920 - 520) / 2 = 700 exactly; 1120 - 82 - 12 = 1026.
      {"scaled notice bottom-center",
       kScaled,
       {520, 82},
       OverlayPosition::BottomCenter,
       {700, 1026},
       {1050, 1539}},
      // An odd remainder rounds half away from zero: (1920 - 111) / 2 = 904.5.
      {"half pixel rounds up",
       kPlain,
       {111, 52},
       OverlayPosition::BottomCenter,
       {905, 976},
       {905, 976}},
      {"second monitor top-center",
       kRight,
       {340, 72},
       OverlayPosition::TopCenter,
       {2390, 42},
       {2390, 42}},
      {"second monitor bottom-right",
       kRight,
       {500, 178},
       OverlayPosition::BottomRight,
       {2688, 834},
       {2688, 834}},
  };
  for (const auto& c : cases) {
    const auto placed = overlay_placement(c.monitor, c.size, c.position);
    EXPECT_EQ(placed.logical, c.logical) << c.name;
    EXPECT_EQ(placed.physical, c.physical) << c.name;
  }
}

TEST(OverlayPlacement, WorkAreaInLogicalPixels) {
  const auto area = logical_work_area(kScaled);
  EXPECT_DOUBLE_EQ(area.right, 1920.0);
  EXPECT_DOUBLE_EQ(area.bottom, 1120.0);
  const auto right = logical_work_area(kRight);
  EXPECT_DOUBLE_EQ(right.left, 1920.0);
  EXPECT_DOUBLE_EQ(right.top, 30.0);
}

// The mascot's position lies 266 by 156 logical pixels in from the bottom right, and the result is
// physical. At scale 1.5 that is 399 by 234, so 2880 - 399 = 2481 and 1680 - 234 = 1446.
TEST(MascotLayout, BottomRightOfTheWorkArea) {
  struct Case {
    PixelRect work_area;
    double scale;
    Position expected;
  } cases[] = {
      {{0, 0, 1920, 1040}, 1.0, {1654, 884}},
      {{0, 0, 2880, 1680}, 1.5, {2481, 1446}},
      {{0, 0, 3840, 2120}, 2.0, {3308, 1808}},
      // A scale that cannot be read counts as 1.
      {{0, 0, 1920, 1040}, 0.0, {1654, 884}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mascot_position(c.work_area, c.scale), c.expected) << c.scale;
  }
}

TEST(OverlayPlacement, ConversionsSaturateAndDropNaN) {
  EXPECT_EQ(round_to_i32(std::nan("")), 0);
  // Outside the 32-bit range the result stops at the nearest limit; a plain cast would be
  // undefined behaviour.
  EXPECT_EQ(round_to_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(round_to_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(round_to_i32(-2.5), -3);
  EXPECT_EQ(round_to_i32(2.5), 3);
}

TEST(OverlayPlacement, MonitorUnderAPoint) {
  const std::vector<shell::Monitor> monitors{{{0, 0}, {1920, 1080}, true},
                                             {{1920, 0}, {1280, 1024}, false}};
  // The result points into the caller's vector, so it must not outlive it.
  EXPECT_EQ(monitor_at(monitors, {0, 0}), &monitors[0]);
  EXPECT_EQ(monitor_at(monitors, {1919, 1079}), &monitors[0]);
  EXPECT_EQ(monitor_at(monitors, {1920, 0}), &monitors[1]);  // right edge is exclusive
  EXPECT_EQ(monitor_at(monitors, {2000, 1050}), nullptr);    // below the shorter monitor
  EXPECT_EQ(monitor_at({}, {0, 0}), nullptr);
}

TEST(OverlayPlacement, PhysicalFormOfAMonitor) {
  // The sizes here are logical, so the work area's height becomes 1100 * 1.5 = 1650.
  const shell::Monitor scaled{{0, 0}, {1920, 1120}, true, {0, 0}, {1920, 1100}, 1.5};
  const auto area = monitor_area(scaled);
  EXPECT_EQ(area.bounds, (PixelRect{0, 0, 2880, 1680}));
  EXPECT_EQ(area.work_area, (PixelRect{0, 0, 2880, 1650}));
  EXPECT_DOUBLE_EQ(area.scale, 1.5);
  // No work area known: the whole monitor.
  const shell::Monitor bare{{1920, 0}, {1280, 1024}, false};
  EXPECT_EQ(monitor_area(bare).work_area, (PixelRect{1920, 0, 3200, 1024}));
}

}  // namespace
}  // namespace torvel::app
