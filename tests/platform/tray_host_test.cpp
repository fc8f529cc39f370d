// Whether the desktop shows tray icons, on a bus and a display of the test's own: a panel's
// StatusNotifierWatcher on the bus, or an XEmbed tray holding the system-tray selection, each
// counts, and the answer follows them as they come and go.

#include "platform/tray_host.h"

#include <gtest/gtest.h>

// Xlib after GoogleTest: its macros clash with GoogleTest's names.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "fixtures/private_display.h"
#include "fixtures/session_services.h"
#include "on_private_display.h"
#include "platform/linux/x11_display.h"

namespace torvel::platform {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the answer is `wanted`; returns the answer then.
bool host_within(bool wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (tray_host_present() != wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  return tray_host_present();
}

class TrayHostTest : public testing::PrivateSessionBusTest {
 protected:
  void SetUp() override {
    PrivateSessionBusTest::SetUp();
    if (IsSkipped()) return;
    if (auto started = display_.start(); !started) GTEST_SKIP() << started.error().message;
  }

  testing::ProcessOnPrivateDisplay display_;
};

TEST_F(TrayHostTest, AStatusNotifierWatcherOrASystemTrayOwnerIsAHost) {
  EXPECT_FALSE(tray_host_present());
  {
    testing::FakeStatusNotifierWatcher watcher(session_->address());
    ASSERT_TRUE(watcher.ok());
    EXPECT_TRUE(tray_host_present());
  }
  EXPECT_FALSE(host_within(false));

  // An XEmbed tray: a window of a client that owns the selection of screen 0.
  auto tray = x11::open_x_display();
  ASSERT_TRUE(tray) << tray.error().message;
  Display* display = tray->get();
  const Window window = XCreateSimpleWindow(display, tray->root(), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False), window,
                     CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(tray_host_present());
  XDestroyWindow(display, window);
  XSync(display, False);
  EXPECT_FALSE(host_within(false));

  // Without a display or a bus there is nobody to show an icon.
  unsetenv("DISPLAY");
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/torvel-test-bus", 1);
  EXPECT_FALSE(tray_host_present());
}

}  // namespace
}  // namespace torvel::platform
