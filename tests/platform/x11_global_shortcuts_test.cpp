#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/desktop_env.h"
#include "fixtures/private_display.h"
#include "fixtures/screen_locker.h"
#include "fixtures/thread_switches.h"
#include "platform/global_shortcut.h"
#include "platform/linux/x11_display.h"

namespace torvel::platform {
namespace {

struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<Shortcut, ShortcutState>> events;

  ShortcutHandler handler() {
    return [this](const Shortcut& shortcut, ShortcutState state) {
      std::lock_guard lock(mutex);
      events.emplace_back(shortcut, state);
      changed.notify_all();
    };
  }
  // Waits until `count` events came (or the time is up) and returns a copy taken under the lock:
  // the service's thread may still be adding to the list. Callers hold no lock of their own.
  std::vector<std::pair<Shortcut, ShortcutState>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= count; });
    return events;
  }
};

// Keys pressed here stay on a display of their own.
class X11GlobalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is missing";
    auto started = display_.start();
    if (!started) GTEST_SKIP() << started.error().message;
    setenv("DISPLAY", display_.name().c_str(), 1);
  }
  bool xdotool(const std::vector<std::string>& args) {
    return display_.run("xdotool", args).has_value();
  }
  testing::PrivateDisplay display_;
};

const Shortcut kCtrlAltR{true, false, true, "KeyR"};

TEST_F(X11GlobalShortcutsTest, RegisteredShortcutReportsPressAndRelease) {
  Seen seen;
  auto service = make_x11_global_shortcuts(seen.handler());
  ASSERT_TRUE(service) << service.error().message;
  ASSERT_TRUE((*service)->register_shortcut(kCtrlAltR));
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+r"}));
  const auto pressed = seen.wait_for(2);
  ASSERT_GE(pressed.size(), 2u);
  EXPECT_EQ(pressed[0].first, kCtrlAltR);
  EXPECT_EQ(pressed[0].second, ShortcutState::Pressed);
  EXPECT_EQ(pressed[1].second, ShortcutState::Released);

  // With Caps Lock on the combination still fires.
  ASSERT_TRUE(xdotool({"key", "Caps_Lock"}));
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+r"}));
  const auto with_caps_lock = seen.wait_for(4);
  ASSERT_TRUE(xdotool({"key", "Caps_Lock"}));
  EXPECT_GE(with_caps_lock.size(), 4u);

  // Unregistered, the key reaches nobody here.
  ASSERT_TRUE((*service)->unregister_all());
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+r"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(seen.wait_for(0).size(), 4u);
}

// With no key and no request the service's thread sleeps (it used to look every half second),
// yet still hears the next key and the stop at once.
TEST_F(X11GlobalShortcutsTest, IdleServiceSleepsAndStillHearsTheNextKey) {
  Seen seen;
  auto service = make_x11_global_shortcuts(seen.handler());
  ASSERT_TRUE(service) << service.error().message;
  ASSERT_TRUE((*service)->register_shortcut(kCtrlAltR));
  const std::string name = "Torvel.Shell.Gl";  // the 15 characters the system keeps
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto before = testing::thread_switches(name);
  ASSERT_TRUE(before.has_value());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_LE(*testing::thread_switches(name) - *before, 1);
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+r"}));
  EXPECT_EQ(seen.wait_for(2).size(), 2u);
  service->reset();  // joins the thread: a missed stop would hang here
}

TEST_F(X11GlobalShortcutsTest, CombinationHeldByAnotherClientIsRefused) {
  Seen first_seen;
  Seen second_seen;
  auto first = make_x11_global_shortcuts(first_seen.handler());
  auto second = make_x11_global_shortcuts(second_seen.handler());
  ASSERT_TRUE(first && second);
  ASSERT_TRUE((*first)->register_shortcut(kCtrlAltR));
  auto refused = (*second)->register_shortcut(kCtrlAltR);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Ctrl+Alt+KeyR is already registered by another program.");
  // The refused service holds nothing of it; the holder still gets the key.
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+r"}));
  EXPECT_GE(first_seen.wait_for(1).size(), 1u);
  // Once the holder lets go, the other may take it.
  ASSERT_TRUE((*first)->unregister_all());
  EXPECT_TRUE((*second)->register_shortcut(kCtrlAltR));
}

// While a screen locker holds the keyboard the shortcut does not fire: the press behind the lock
// never arrives, not even late, so the first to arrive is the one pressed after the lock.
TEST_F(X11GlobalShortcutsTest, NothingFiresWhileAScreenLockerHoldsTheKeyboard) {
  if (!testing::find_program("i3lock")) GTEST_SKIP() << "i3lock is missing";
  const Shortcut ctrl_alt_t{true, false, true, "KeyT"};
  Seen seen;
  auto service = make_x11_global_shortcuts(seen.handler());
  ASSERT_TRUE(service) << service.error().message;
  ASSERT_TRUE((*service)->register_shortcut(kCtrlAltR));
  ASSERT_TRUE((*service)->register_shortcut(ctrl_alt_t));
  auto locker = testing::ScreenLocker::start(display_.name());
  ASSERT_TRUE(locker) << locker.error().message;
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+r"}));
  ASSERT_TRUE(locker->stop());
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+t"}));
  const auto arrived = seen.wait_for(1);
  ASSERT_FALSE(arrived.empty());
  EXPECT_EQ(arrived[0].first, ctrl_alt_t);
}

TEST_F(X11GlobalShortcutsTest, UnknownKeyIsRefused) {
  auto service = make_x11_global_shortcuts({});
  ASSERT_TRUE(service);
  auto refused = (*service)->register_shortcut(Shortcut{true, false, false, "Numpad1"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The key Numpad1 is not on this keyboard.");
}

}  // namespace
}  // namespace torvel::platform
