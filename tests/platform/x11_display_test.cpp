// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// Kept after GoogleTest.
#include "platform/linux/atspi_bus.h"
#include "platform/linux/x11_display.h"

namespace torvel::platform::x11 {
namespace {

// Runs against the display the test environment starts; skips without one.
class X11DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_display_configured()) GTEST_SKIP() << "no X display";
    auto opened = open_x_display();
    if (!opened) GTEST_SKIP() << opened.error().message;
    connection_ = std::move(*opened);
  }
  XConnection connection_;
};

TEST(X11Display, MissingDisplayIsAnError) {
  auto opened = open_x_display(":4093");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, "Unable to open X display :4093.");
}

TEST_F(X11DisplayTest, TrapCatchesErrorsInsteadOfEndingTheProcess) {
  Display* display = connection_.get();
  XErrorTrap trap(display);
  // A window id the server never handed out.
  XMapWindow(display, 0x7fffff01);
  auto error = trap.check();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->error_code, BadWindow);
  auto as_result = trap.check_result("Mapping the window");
  ASSERT_FALSE(as_result.has_value());
  EXPECT_TRUE(as_result.error().message.starts_with("Mapping the window failed: BadWindow"));
}

TEST_F(X11DisplayTest, NestedTrapsKeepTheirOwnErrors) {
  Display* display = connection_.get();
  XErrorTrap outer(display);
  {
    XErrorTrap inner(display);
    XMapWindow(display, 0x7fffff02);
    EXPECT_TRUE(inner.check().has_value());
  }
  EXPECT_FALSE(outer.check().has_value());
  XUnmapWindow(display, connection_.root());  // harmless request
  EXPECT_FALSE(outer.check().has_value());
}

TEST_F(X11DisplayTest, ErrorsOutsideATrapAreOnlyLogged) {
  XMapWindow(connection_.get(), 0x7fffff03);
  XSync(connection_.get(), False);
  SUCCEED();  // still running
}

TEST_F(X11DisplayTest, AtomsRoundTrip) {
  Display* display = connection_.get();
  Atom atom = intern_atom(display, "_NET_ACTIVE_WINDOW");
  EXPECT_NE(atom, static_cast<Atom>(None));
  EXPECT_EQ(atom_name(display, atom), "_NET_ACTIVE_WINDOW");
  EXPECT_EQ(intern_atom(display, "TORVEL_TEST_ATOM_THAT_NOBODY_MADE", true),
            static_cast<Atom>(None));
  EXPECT_EQ(atom_name(display, None), "");
  EXPECT_EQ(atom_name(display, 0x7ffffff), "");
}

// The accessibility client opens a display of its own to find its bus on the root window, while
// our threads open theirs: the two take turns (the lookup on the way fills one buffer for the
// whole process). Under ThreadSanitizer (scripts/tsan.sh) a missed turn shows as a race in
// XauFileName.
TEST_F(X11DisplayTest, TheAccessibilityClientOpensItsDisplayInTurnWithOurs) {
  // No session bus to ask: the client looks at the root window.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/torvel-test-bus", 1);
  unsetenv("AT_SPI_BUS_ADDRESS");
  std::atomic<bool> done{false};
  std::atomic<int> opened{0};
  std::thread opener([&] {
    do {
      if (open_x_display()) ++opened;
    } while (!done.load());
  });
  // The client starts once ours is opening displays, so the two overlap.
  for (int i = 0; i < 1000 && opened.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto reached =
      atspi::bus_connection(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  done = true;
  opener.join();
  // Whether the display names a bus depends on the other tests sharing it (a bus launcher there
  // names its own): found or absent, the answer comes, never a time-out.
  if (!reached) {
    EXPECT_EQ(reached.error().message, atspi::kUnavailable);
  }
  EXPECT_GT(opened.load(), 0);
}

}  // namespace
}  // namespace torvel::platform::x11
