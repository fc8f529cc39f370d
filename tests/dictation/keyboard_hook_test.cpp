#include "dictation/keyboard_hook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "core/log.h"
#include "dictation/hotkey_capture.h"
#include "fixtures/temp_data_folder.h"
#include "platform/fake/dictation_fakes.h"
#include "platform/fake/fakes.h"

namespace torvel::dictation {
namespace {

using namespace std::chrono_literals;
using platform::FakeKeyboardMonitor;
using platform::KeyboardKeyEvent;

struct HookFixture {
  std::shared_ptr<FakeKeyboardMonitor::Shared> keyboard =
      std::make_shared<FakeKeyboardMonitor::Shared>();
  std::shared_ptr<HotkeyHookShared> shared;

  explicit HookFixture(int mode = 0) {
    HotkeyHookState state;
    state.mode = mode;
    state.virtual_key = 0x5B;
    state.ctrl = true;
    shared = std::make_shared<HotkeyHookShared>(state);
  }
  KeyboardMonitorFactory factory() const {
    return [keyboard = keyboard]() -> Result<std::unique_ptr<platform::KeyboardMonitor>> {
      return std::unique_ptr<platform::KeyboardMonitor>(
          std::make_unique<FakeKeyboardMonitor>(keyboard));
    };
  }
  void key(int vk, bool down) {
    {
      std::lock_guard lock(keyboard->mutex);
      int generic = vk == 162 || vk == 163 ? 17 : vk;
      if (down)
        keyboard->held.insert(generic);
      else
        keyboard->held.erase(generic);
    }
    keyboard->events.send(KeyboardKeyEvent{vk, down});
    ASSERT_TRUE(keyboard->handled.receive_for(5s).has_value());
  }
};

TEST(KeyboardHook, SendsEventsOnTheChannelAndStops) {
  HookFixture fixture;
  auto handle = start_hotkey_hook(fixture.shared, fixture.factory());
  ASSERT_TRUE(handle.has_value()) << handle.error().message;
  fixture.key(162, true);
  fixture.key(0x5B, true);
  fixture.key(0x5B, true);
  fixture.key(0x5B, false);
  EXPECT_EQ(fixture.shared->events.try_receive(), HotkeyEvent::Activated);
  EXPECT_EQ(fixture.shared->events.try_receive(), HotkeyEvent::Deactivated);
  EXPECT_EQ(fixture.shared->events.try_receive(), std::nullopt);
  stop_hotkey_hook(*handle);
  stop_hotkey_hook(*handle);  // a later run only empties the slot
}

TEST(KeyboardHook, StartFailureCarriesTheReportText) {
  HookFixture fixture;
  auto handle =
      start_hotkey_hook(fixture.shared, []() -> Result<std::unique_ptr<platform::KeyboardMonitor>> {
        return fail("Unable to install the XInput2 keyboard hook.");
      });
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().message, "Unable to install the XInput2 keyboard hook.");
  // The slot is empty again: events reach nobody.
  handle_hook_key_event({0x5B, true}, [](int) { return true; });
  EXPECT_EQ(fixture.shared->events.try_receive(), std::nullopt);
}

TEST(KeyboardHook, EventWhileTheStateLockIsHeldHasNoEffect) {
  HookFixture fixture;
  auto handle = start_hotkey_hook(fixture.shared, fixture.factory());
  ASSERT_TRUE(handle.has_value());
  {
    auto held = fixture.shared->state.lock();  // as the settings-apply step would
    ASSERT_TRUE(held.has_value());
    fixture.key(162, true);
    fixture.key(0x5B, true);
  }
  EXPECT_EQ(fixture.shared->events.try_receive(), std::nullopt);
  // The press was lost, not queued: the next full press starts the dictation.
  fixture.key(0x5B, false);
  fixture.key(0x5B, true);
  EXPECT_EQ(fixture.shared->events.try_receive(), HotkeyEvent::Activated);
}

TEST(KeyboardHook, ResetAndReconfigureReturnToIdle) {
  HookFixture fixture(1);
  auto handle = start_hotkey_hook(fixture.shared, fixture.factory());
  ASSERT_TRUE(handle.has_value());
  fixture.key(162, true);
  fixture.key(0x5B, true);
  fixture.key(0x5B, false);
  EXPECT_EQ(fixture.shared->events.try_receive(), HotkeyEvent::Activated);
  reset_hotkey_state(*fixture.shared);
  fixture.key(0x5B, true);
  fixture.key(0x5B, false);
  EXPECT_EQ(fixture.shared->events.try_receive(), HotkeyEvent::Activated);

  reconfigure_hotkey(*fixture.shared, {0, 'R', true, false, false});
  fixture.key('R', true);
  fixture.key('R', false);
  EXPECT_EQ(fixture.shared->events.try_receive(), HotkeyEvent::Activated);
  EXPECT_EQ(fixture.shared->events.try_receive(), HotkeyEvent::Deactivated);
}

TEST(KeyboardHook, RecordingLimitEndsTheDictationAsAReleaseWould) {
  for (int mode : {0, 1}) {
    HookFixture fixture(mode);
    auto handle = start_hotkey_hook(fixture.shared, fixture.factory());
    ASSERT_TRUE(handle.has_value());
    fixture.key(162, true);
    fixture.key(0x5B, true);
    EXPECT_EQ(fixture.shared->events.try_receive(), HotkeyEvent::Activated) << mode;
    end_dictation_at_recording_limit(*fixture.shared);
    EXPECT_EQ(fixture.shared->events.try_receive(), HotkeyEvent::Deactivated) << mode;
    fixture.key(0x5B, false);  // the user lets go later: nothing more
    EXPECT_EQ(fixture.shared->events.try_receive(), std::nullopt) << mode;
    fixture.key(0x5B, true);  // the next press starts a new dictation in either mode
    EXPECT_EQ(fixture.shared->events.try_receive(), HotkeyEvent::Activated) << mode;
  }
}

TEST(KeyboardHook, ClosedChannelIsLoggedNotFatal) {
  HookFixture fixture;
  auto handle = start_hotkey_hook(fixture.shared, fixture.factory());
  ASSERT_TRUE(handle.has_value());
  fixture.shared->events.close();
  fixture.key(162, true);
  fixture.key(0x5B, true);
  auto state = fixture.shared->state.lock();
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE((*state)->pressed);  // the state changed even though nobody listened
}

TEST(KeyboardHook, ReleasingEveryHandleStopsTheThread) {
  HookFixture fixture;
  {
    auto handle = start_hotkey_hook(fixture.shared, fixture.factory());
    ASSERT_TRUE(handle.has_value());
    HotkeyHookHandle second = handle->share();
    EXPECT_TRUE(static_cast<bool>(second));
  }
  // The hook is gone: nothing reaches the channel.
  handle_hook_key_event({0x5B, true}, [](int) { return true; });
  EXPECT_EQ(fixture.shared->events.try_receive(), std::nullopt);
}

// The hotkey recorder's capture: the recorder sees every key (the Super key, 0x5B, included) and
// the hotkey does nothing while it listens.
TEST(KeyboardHook, ACaptureTakesEveryKeyAndPausesTheHotkeyUntilItEnds) {
  EXPECT_EQ(begin_hotkey_capture([](const KeyboardKeyEvent&) {}).error().message,
            "The keyboard hook is not running, so only the keys this window receives can be "
            "recorded.");
  HookFixture fixture;
  auto handle = start_hotkey_hook(fixture.shared, fixture.factory());
  ASSERT_TRUE(handle.has_value());
  std::vector<std::pair<int, bool>> captured;  // written on the hook thread, read after `handled`
  ASSERT_TRUE(begin_hotkey_capture([&captured](const KeyboardKeyEvent& key) {
                captured.emplace_back(key.virtual_key, key.down);
              }).has_value());
  EXPECT_TRUE(hotkey_capture_active());
  // Ctrl + Super, the configured hotkey itself, pressed and let go.
  fixture.key(162, true);
  fixture.key(0x5B, true);
  fixture.key(0x5B, false);
  fixture.key(162, false);
  EXPECT_EQ(captured, (std::vector<std::pair<int, bool>>{
                          {162, true}, {0x5B, true}, {0x5B, false}, {162, false}}));
  EXPECT_EQ(fixture.shared->events.try_receive(), std::nullopt);

  end_hotkey_capture();
  EXPECT_FALSE(hotkey_capture_active());
  fixture.key(162, true);
  fixture.key(0x5B, true);
  EXPECT_EQ(fixture.shared->events.try_receive(), HotkeyEvent::Activated);
  EXPECT_EQ(captured.size(), 4U);
  end_hotkey_capture();  // ending twice is harmless
}

TEST(KeyboardHook, AForgottenCaptureGivesTheKeyboardBackAtItsLimit) {
  HookFixture fixture;
  auto handle = start_hotkey_hook(fixture.shared, fixture.factory());
  ASSERT_TRUE(handle.has_value());
  int captured = 0;
  ASSERT_TRUE(
      begin_hotkey_capture([&captured](const KeyboardKeyEvent&) { ++captured; }, 0ms).has_value());
  fixture.key(162, true);
  fixture.key(0x5B, true);
  EXPECT_EQ(captured, 0);
  EXPECT_FALSE(hotkey_capture_active());
  EXPECT_EQ(fixture.shared->events.try_receive(), HotkeyEvent::Activated);
}

// Behind a lock screen a press that would start a dictation is ignored, with one log line, and so
// are its repeats and its release; once the lock is gone the hotkey works as before. A dictation
// already running still ends. The display server is asked only for such a press, never for the
// other keys.
TEST(KeyboardHook, APressBehindALockStartsNothingUntilTheLockIsGone) {
  struct Lock {
    const char* name;
    const char* reason;
    bool session;  // the session reports it; else another program holds the keyboard
  };
  const Lock locks[] = {{"screen saver", "screen_saver_active", true},
                        {"logind", "session_locked", true},
                        {"keyboard grab", "keyboard_grabbed", false}};
  for (const Lock& lock : locks) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << lock.name << " mode=" << mode);
      testing::TempDataFolder folder;
      ASSERT_TRUE(install_log_file(folder.file("torvel.log")));
      HookFixture fixture(mode);
      auto session = std::make_shared<platform::FakeSessionLock>();
      fixture.shared->session_lock = session;
      auto handle = start_hotkey_hook(fixture.shared, fixture.factory());
      ASSERT_TRUE(handle.has_value());
      auto engage = [&](bool on) {
        if (lock.session)
          session->set(on ? std::optional<std::string_view>(lock.reason) : std::nullopt);
        else
          fixture.keyboard->grabbed_elsewhere = on;
      };

      engage(true);
      fixture.key(162, true);
      fixture.key('A', true);
      fixture.key('A', false);
      fixture.key(0x5B, true);
      fixture.key(0x5B, true);  // the key repeats while held
      fixture.key(0x5B, false);
      fixture.key(0x5B, true);  // a second press, still locked
      fixture.key(0x5B, false);
      EXPECT_EQ(fixture.shared->events.try_receive(), std::nullopt);
      EXPECT_EQ(fixture.keyboard->grab_checks.load(), lock.session ? 0 : 2);

      engage(false);
      fixture.key(0x5B, true);
      EXPECT_EQ(fixture.shared->events.try_receive(), HotkeyEvent::Activated);
      // Locked while dictating: letting go (hold) or pressing again (toggle) still ends it.
      engage(true);
      fixture.key(0x5B, false);
      if (mode == 1) fixture.key(0x5B, true);
      EXPECT_EQ(fixture.shared->events.try_receive(), HotkeyEvent::Deactivated);
      EXPECT_EQ(fixture.shared->events.try_receive(), std::nullopt);
      stop_hotkey_hook(*handle);
      uninstall_log_sink();

      const std::string line =
          std::string("dictation hotkey press ignored reason=") + lock.reason + "\n";
      const std::string log = folder.read("torvel.log");
      std::size_t count = 0;
      for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++count;
      EXPECT_EQ(count, 2u) << log;
    }
  }
}

}  // namespace
}  // namespace torvel::dictation
