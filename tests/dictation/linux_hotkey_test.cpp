// The hotkey over XInput2 raw events, with keys typed by xdotool (XTest) on a display of the test's
// own, so no other test's keys mix in. A focused window of the test counts the keys it receives:
// the hook must not take any of them away.

#include <gtest/gtest.h>

// Xlib after GoogleTest: its macros clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "core/child_process.h"
#include "core/log.h"
#include "dictation/hotkey_capture.h"
#include "dictation/keyboard_hook.h"
#include "fixtures/desktop_env.h"
#include "fixtures/private_display.h"
#include "fixtures/screen_locker.h"
#include "fixtures/session_services.h"
#include "fixtures/temp_data_folder.h"
#include "platform/linux/x11_display.h"

namespace torvel::dictation {
namespace {

using namespace std::chrono_literals;

Result<void> xdotool(std::vector<std::string> arguments) {
  auto program = testing::find_program("xdotool");
  if (!program) return fail("xdotool is missing");
  ChildProcessOptions options;
  options.program = *program;
  options.arguments = std::move(arguments);
  auto child = ChildProcess::start(std::move(options));
  if (!child) return fail(child.error());
  auto status = child->wait_for(10s);
  if (!status || !status->success()) return fail("xdotool failed");
  return {};
}

// A mapped window with the input focus, counting the key presses and releases it gets.
class FocusedWindow {
 public:
  FocusedWindow() {
    auto opened = platform::x11::open_x_display();
    if (!opened) return;
    connection_ = std::move(*opened);
    Display* display = connection_.get();
    window_ = XCreateSimpleWindow(display, connection_.root(), 10, 10, 200, 100, 0, 0, 0xffffff);
    XSelectInput(display, window_, KeyPressMask | KeyReleaseMask | ExposureMask);
    XMapRaised(display, window_);
    XSync(display, False);
    std::this_thread::sleep_for(100ms);
    platform::x11::XErrorTrap trap(display);
    XSetInputFocus(display, window_, RevertToParent, CurrentTime);
    XSync(display, False);
  }
  ~FocusedWindow() {
    if (connection_) XDestroyWindow(connection_.get(), window_);
  }
  bool ok() const { return static_cast<bool>(connection_); }

  // Drains the events that arrived: {presses, releases}.
  std::pair<int, int> count(std::chrono::milliseconds settle) {
    std::this_thread::sleep_for(settle);
    Display* display = connection_.get();
    XSync(display, False);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress) ++presses_;
      if (event.type == KeyRelease) ++releases_;
    }
    return {presses_, releases_};
  }

 private:
  platform::x11::XConnection connection_;
  Window window_ = 0;
  int presses_ = 0;
  int releases_ = 0;
};

std::vector<HotkeyEvent> drain(const Channel<HotkeyEvent>& events, std::chrono::milliseconds wait) {
  std::vector<HotkeyEvent> seen;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (auto event = events.receive_until(deadline))
    seen.push_back(*event);
  return seen;
}

// The first event to come (waited for generously) and any that follow it closely.
std::vector<HotkeyEvent> next_events(const Channel<HotkeyEvent>& events) {
  std::vector<HotkeyEvent> seen;
  if (auto first = events.receive_until(std::chrono::steady_clock::now() + 20s)) {
    seen.push_back(*first);
    auto more = drain(events, 200ms);
    seen.insert(seen.end(), more.begin(), more.end());
  }
  return seen;
}

// Ctrl + Super, held.
std::shared_ptr<HotkeyHookShared> hold_ctrl_super() {
  HotkeyHookState state;
  state.mode = 0;
  state.virtual_key = 0x5B;
  state.ctrl = true;
  return std::make_shared<HotkeyHookShared>(state);
}

class LinuxHotkeyTest : public ::testing::Test {
 protected:
  const std::string& display() const { return server_.name(); }

  // Presses Ctrl + Super while a lock is on and waits until the hook has logged the press as
  // ignored for `reason`: nothing may have reached the controller.
  void expect_press_ignored(const HotkeyHookShared& shared, const std::string& reason) {
    testing::TempDataFolder folder;
    ASSERT_TRUE(install_log_file(folder.file("torvel.log")));
    ASSERT_TRUE(xdotool({"keydown", "ctrl", "super"}));
    const std::string line = "dictation hotkey press ignored reason=" + reason;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (folder.read("torvel.log").find(line) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(xdotool({"keyup", "super", "ctrl"}));
    uninstall_log_sink();
    EXPECT_NE(folder.read("torvel.log").find(line), std::string::npos);
    EXPECT_EQ(drain(shared.events, 300ms), std::vector<HotkeyEvent>{});
  }

  // The same press with the lock gone starts and ends a dictation.
  void expect_press_works(const HotkeyHookShared& shared) {
    ASSERT_TRUE(xdotool({"keydown", "ctrl", "super"}));
    EXPECT_EQ(next_events(shared.events), std::vector<HotkeyEvent>{HotkeyEvent::Activated});
    ASSERT_TRUE(xdotool({"keyup", "super", "ctrl"}));
    EXPECT_EQ(next_events(shared.events), std::vector<HotkeyEvent>{HotkeyEvent::Deactivated});
  }

  // A display with a window manager hands out the focus as a desktop does.
  virtual testing::PrivateDisplayOptions display_options() const { return {}; }

  void SetUp() override {
    if (const char* old = getenv("DISPLAY")) old_display_ = old;
    if (!testing::find_program("xdotool")) GTEST_SKIP() << "no xdotool";
    if (auto started = server_.start(display_options()); !started) {
      GTEST_SKIP() << started.error().message;
    }
    setenv("DISPLAY", server_.name().c_str(), 1);
  }
  void TearDown() override {
    if (old_display_)
      setenv("DISPLAY", old_display_->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

 private:
  testing::PrivateDisplay server_;
  std::optional<std::string> old_display_;
};

TEST_F(LinuxHotkeyTest, HoldModeCtrlSuperThroughRawEventsAndNoKeyIsTaken) {
  FocusedWindow window;
  ASSERT_TRUE(window.ok());
  HotkeyHookState state;
  state.mode = 0;
  state.virtual_key = 0x5B;
  state.ctrl = true;
  auto shared = std::make_shared<HotkeyHookShared>(state);
  auto handle = start_hotkey_hook(shared, xinput_keyboard_monitor_factory());
  ASSERT_TRUE(handle.has_value()) << handle.error().message;

  ASSERT_TRUE(xdotool({"keydown", "ctrl", "super"}));
  EXPECT_EQ(drain(shared->events, 500ms), std::vector<HotkeyEvent>{HotkeyEvent::Activated});
  ASSERT_TRUE(xdotool({"keyup", "super", "ctrl"}));
  EXPECT_EQ(drain(shared->events, 500ms), std::vector<HotkeyEvent>{HotkeyEvent::Deactivated});

  // Super first, Ctrl second: no dictation.
  ASSERT_TRUE(xdotool({"keydown", "super", "ctrl"}));
  ASSERT_TRUE(xdotool({"keyup", "ctrl", "super"}));
  EXPECT_EQ(drain(shared->events, 500ms), std::vector<HotkeyEvent>{});

  ASSERT_TRUE(xdotool({"key", "a", "b"}));
  auto [presses, releases] = window.count(300ms);
  EXPECT_EQ(presses, 6);  // ctrl, super twice; a, b
  EXPECT_EQ(releases, 6);
  stop_hotkey_hook(*handle);
}

TEST_F(LinuxHotkeyTest, ToggleModeWithALetter) {
  HotkeyHookState state;
  state.mode = 1;
  state.virtual_key = 'R';
  state.ctrl = true;
  state.alt = true;
  auto shared = std::make_shared<HotkeyHookShared>(state);
  auto handle = start_hotkey_hook(shared, xinput_keyboard_monitor_factory());
  ASSERT_TRUE(handle.has_value()) << handle.error().message;
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+r"}));
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+r"}));
  EXPECT_EQ(drain(shared->events, 600ms),
            (std::vector<HotkeyEvent>{HotkeyEvent::Activated, HotkeyEvent::Deactivated}));
}

// The hotkey recorder's capture over the real hook: the Super key arrives, the hotkey rests.
TEST_F(LinuxHotkeyTest, ACaptureSeesCtrlSuperAndTheHotkeyRestsUntilItEnds) {
  HotkeyHookState state;
  state.virtual_key = 0x5B;
  state.ctrl = true;
  auto shared = std::make_shared<HotkeyHookShared>(state);
  auto handle = start_hotkey_hook(shared, xinput_keyboard_monitor_factory());
  ASSERT_TRUE(handle.has_value()) << handle.error().message;
  Channel<std::pair<int, bool>> captured;
  ASSERT_TRUE(begin_hotkey_capture([captured](const platform::KeyboardKeyEvent& key) {
                captured.send({key.virtual_key, key.down});
              }).has_value());
  ASSERT_TRUE(xdotool({"keydown", "ctrl", "super"}));
  ASSERT_TRUE(xdotool({"keyup", "super", "ctrl"}));
  // xdotool sends each release twice; repeats of the same event are folded.
  std::vector<std::pair<int, bool>> keys;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (keys.empty() || keys.back() != std::pair<int, bool>{0xA2, false}) {
    auto key = captured.receive_until(deadline);
    if (!key) break;
    if (keys.empty() || keys.back() != *key) keys.push_back(*key);
  }
  EXPECT_EQ(keys, (std::vector<std::pair<int, bool>>{
                      {0xA2, true}, {0x5B, true}, {0x5B, false}, {0xA2, false}}));
  EXPECT_EQ(drain(shared->events, 300ms), std::vector<HotkeyEvent>{});
  end_hotkey_capture();

  ASSERT_TRUE(xdotool({"keydown", "ctrl", "super"}));
  EXPECT_EQ(drain(shared->events, 2000ms), std::vector<HotkeyEvent>{HotkeyEvent::Activated});
  ASSERT_TRUE(xdotool({"keyup", "super", "ctrl"}));
  stop_hotkey_hook(*handle);
}

// Keys typed while the hook checks that nobody else holds the keyboard still reach the focused
// window: a stream of keys runs from the hotkey's press until the hook has started the dictation
// (each key waits for the server, so the stream never runs ahead of it).
TEST_F(LinuxHotkeyTest, KeysTypedDuringTheLockCheckStillReachTheFocusedWindow) {
  FocusedWindow window;
  ASSERT_TRUE(window.ok());
  auto shared = hold_ctrl_super();
  auto handle = start_hotkey_hook(shared, xinput_keyboard_monitor_factory());
  ASSERT_TRUE(handle.has_value()) << handle.error().message;
  auto typist = platform::x11::open_x_display();
  ASSERT_TRUE(typist) << typist.error().message;
  Display* keys = typist->get();
  const KeyCode ctrl = XKeysymToKeycode(keys, XK_Control_L);
  const KeyCode super = XKeysymToKeycode(keys, XK_Super_L);
  const KeyCode letter = XKeysymToKeycode(keys, XK_a);
  constexpr int kRounds = 20;
  int letters = 0;
  for (int round = 0; round < kRounds; ++round) {
    XTestFakeKeyEvent(keys, ctrl, True, 0);
    XTestFakeKeyEvent(keys, super, True, 0);
    XFlush(keys);
    std::optional<HotkeyEvent> started;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!started && std::chrono::steady_clock::now() < deadline) {
      XTestFakeKeyEvent(keys, letter, True, 0);
      XTestFakeKeyEvent(keys, letter, False, 0);
      XSync(keys, False);
      ++letters;
      started = shared->events.try_receive();
    }
    EXPECT_EQ(started, HotkeyEvent::Activated);
    XTestFakeKeyEvent(keys, super, False, 0);
    XTestFakeKeyEvent(keys, ctrl, False, 0);
    XFlush(keys);
    EXPECT_EQ(shared->events.receive_until(std::chrono::steady_clock::now() + 20s),
              HotkeyEvent::Deactivated);
  }
  XSync(keys, False);
  auto [presses, releases] = window.count(300ms);
  EXPECT_EQ(presses, 2 * kRounds + letters);
  EXPECT_EQ(releases, 2 * kRounds + letters);
  stop_hotkey_hook(*handle);
}

// A real screen locker holds the keyboard; the hook still sees Ctrl + Super through raw events,
// but no dictation starts until the locker has gone.
TEST_F(LinuxHotkeyTest, NoDictationStartsWhileAScreenLockerHoldsTheKeyboard) {
  if (!testing::find_program("i3lock")) GTEST_SKIP() << "i3lock is missing";
  auto shared = hold_ctrl_super();
  auto handle = start_hotkey_hook(shared, xinput_keyboard_monitor_factory());
  ASSERT_TRUE(handle.has_value()) << handle.error().message;
  expect_press_works(*shared);

  auto locker = testing::ScreenLocker::start(display());
  ASSERT_TRUE(locker) << locker.error().message;
  expect_press_ignored(*shared, "keyboard_grabbed");
  expect_press_ignored(*shared, "keyboard_grabbed");

  ASSERT_TRUE(locker->stop());
  expect_press_works(*shared);
  stop_hotkey_hook(*handle);
}

// The session says it is locked: a screen saver on a bus of the test's own reports itself
// active, and then, through ActiveChanged, inactive.
TEST_F(LinuxHotkeyTest, NoDictationStartsWhileTheScreenSaverIsActive) {
  auto bus = testing::PrivateBus::start();
  if (!bus) GTEST_SKIP() << bus.error().message;
  testing::BusEnvironment env(bus->address());
  testing::FakeScreenSaver screen_saver(bus->address(), true);
  ASSERT_TRUE(screen_saver.ok());
  auto shared = hold_ctrl_super();
  auto lock = platform::watch_session_lock_over_dbus();
  shared->session_lock = lock;
  auto wait_for = [&lock](std::optional<std::string_view> wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (lock->locked_reason() != wanted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return lock->locked_reason() == wanted;
  };
  ASSERT_TRUE(wait_for("screen_saver_active"));
  auto handle = start_hotkey_hook(shared, xinput_keyboard_monitor_factory());
  ASSERT_TRUE(handle.has_value()) << handle.error().message;
  expect_press_ignored(*shared, "screen_saver_active");

  screen_saver.set_active(false);
  ASSERT_TRUE(wait_for(std::nullopt));
  expect_press_works(*shared);
  stop_hotkey_hook(*handle);
}

// A screen locker that holds the keyboard before the hook starts blocks it as well.
TEST_F(LinuxHotkeyTest, ALockerThatWasThereFirstBlocksTheHotkeyFromItsStart) {
  if (!testing::find_program("i3lock")) GTEST_SKIP() << "i3lock is missing";
  auto locker = testing::ScreenLocker::start(display());
  ASSERT_TRUE(locker) << locker.error().message;
  auto shared = hold_ctrl_super();
  auto handle = start_hotkey_hook(shared, xinput_keyboard_monitor_factory());
  ASSERT_TRUE(handle.has_value()) << handle.error().message;
  expect_press_ignored(*shared, "keyboard_grabbed");

  ASSERT_TRUE(locker->stop());
  expect_press_works(*shared);
  stop_hotkey_hook(*handle);
}

// A real GTK application, focused by a window manager, whose entry shows its completion list: the
// list closes as soon as the window loses the focus, even for a moment.
class CompletionWindow {
 public:
  CompletionWindow() {
    ChildProcessOptions options;
    options.program =
        std::filesystem::path(TORVEL_TEST_BUILD_DIR) / "tests/dictation/torvel_completion_window";
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    auto started = ChildProcess::start(std::move(options));
    if (!started) return;
    process_.emplace(std::move(*started));
    auto line = process_->stdout_pipe().read_line(60s);
    ready_ = line && *line && **line == "ready";
  }
  bool ready() const { return ready_; }

  // "popup=<open|closed> focus_out=<n> focus_in=<n>"
  std::string state() {
    if (!process_ || !process_->stdin_pipe().write_line("state")) return "<gone>";
    auto line = process_->stdout_pipe().read_line(30s);
    return line && *line ? **line : "<no answer>";
  }

  // Polls until the completion list shows; the state then.
  std::string wait_for_popup() {
    std::string now = state();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!now.starts_with("popup=open") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      now = state();
    }
    return now;
  }

 private:
  std::optional<ChildProcess> process_;
  bool ready_ = false;
};

class LinuxHotkeyDesktopTest : public LinuxHotkeyTest {
 protected:
  testing::PrivateDisplayOptions display_options() const override {
    return {.window_manager = true};
  }
};

// Whether anybody holds the keyboard is followed without taking it: the focused window never
// sees its focus go and come back across a press, so its open completion list stays open. A
// screen locker still blocks the hotkey.
TEST_F(LinuxHotkeyDesktopTest, APressLeavesTheFocusedWindowsCompletionListOpen) {
  if (!std::filesystem::exists(std::filesystem::path(TORVEL_TEST_BUILD_DIR) /
                               "tests/dictation/torvel_completion_window")) {
    GTEST_SKIP() << "built without GTK";
  }
  auto shared = hold_ctrl_super();
  auto handle = start_hotkey_hook(shared, xinput_keyboard_monitor_factory());
  ASSERT_TRUE(handle.has_value()) << handle.error().message;
  CompletionWindow window;
  ASSERT_TRUE(window.ready());
  ASSERT_TRUE(xdotool({"type", "al"}));
  const std::string open = window.wait_for_popup();
  ASSERT_TRUE(open.starts_with("popup=open")) << open;

  for (int round = 0; round < 3; ++round) {
    expect_press_works(*shared);
    EXPECT_EQ(window.state(), open) << "round " << round;
  }

  if (!testing::find_program("i3lock")) return;
  auto locker = testing::ScreenLocker::start(display());
  ASSERT_TRUE(locker) << locker.error().message;
  expect_press_ignored(*shared, "keyboard_grabbed");
  ASSERT_TRUE(locker->stop());
  expect_press_works(*shared);
  stop_hotkey_hook(*handle);
}

TEST(LinuxHotkeyNoDisplay, TheHookReportsXInput2) {
  const char* old = getenv("DISPLAY");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("DISPLAY", ":4094", 1);
  auto shared = std::make_shared<HotkeyHookShared>(HotkeyHookState{});
  auto handle = start_hotkey_hook(shared, xinput_keyboard_monitor_factory());
  if (saved)
    setenv("DISPLAY", saved->c_str(), 1);
  else
    unsetenv("DISPLAY");
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().message, "Unable to install the XInput2 keyboard hook.");
}

}  // namespace
}  // namespace torvel::dictation
