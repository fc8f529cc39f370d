// The session's lock state over D-Bus, against a screen saver on a session bus and a logind on a
// "system" bus, both buses of the test's own.

#include "platform/session_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "fixtures/session_services.h"

namespace torvel::platform {
namespace {

using namespace std::chrono_literals;
using Reason = std::optional<std::string_view>;

// Waits (bounded) until the watcher reports `wanted`; returns what it reports then.
Reason reason_within(const SessionLock& lock, Reason wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (lock.locked_reason() != wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return lock.locked_reason();
}

using SessionLockTest = testing::PrivateSessionBusTest;

TEST_F(SessionLockTest, TheScreenSaverAndLogindEachLockTheSession) {
  auto system = testing::PrivateBus::start();
  ASSERT_TRUE(system) << system.error().message;
  env_.reset();
  env_.emplace(session_->address(), system->address());
  testing::FakeScreenSaver screen_saver(session_->address(), false);
  testing::FakeLogind logind(system->address(), true);
  ASSERT_TRUE(screen_saver.ok());
  ASSERT_TRUE(logind.ok());

  auto lock = watch_session_lock_over_dbus();
  // Read at start, then followed through the signals.
  EXPECT_EQ(reason_within(*lock, "session_locked"), "session_locked");
  logind.set_locked(false);
  EXPECT_EQ(reason_within(*lock, std::nullopt), std::nullopt);
  screen_saver.set_active(true);
  EXPECT_EQ(reason_within(*lock, "screen_saver_active"), "screen_saver_active");
  logind.set_locked(true);
  screen_saver.set_active(false);
  EXPECT_EQ(reason_within(*lock, "session_locked"), "session_locked");
  logind.set_locked(false);
  EXPECT_EQ(reason_within(*lock, std::nullopt), std::nullopt);
}

// No system bus at all (as in a container), no screen saver at first: unlocked, and a screen
// saver that starts later, on either of its paths, or leaves, is followed.
TEST_F(SessionLockTest, AScreenSaverThatComesAndGoesIsFollowedWithoutASystemBus) {
  auto lock = watch_session_lock_over_dbus();
  EXPECT_EQ(lock->locked_reason(), std::nullopt);
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
    SCOPED_TRACE(path);
    {
      testing::FakeScreenSaver screen_saver(session_->address(), true, path);
      ASSERT_TRUE(screen_saver.ok());
      EXPECT_EQ(reason_within(*lock, "screen_saver_active"), "screen_saver_active");
    }
    // Gone while active: nothing is locked any more.
    EXPECT_EQ(reason_within(*lock, std::nullopt), std::nullopt);
  }
}

TEST_F(SessionLockTest, TheProcessSharesOneWatcherWhileItIsHeld) {
  auto first = shared_session_lock();
  auto second = shared_session_lock();
  EXPECT_EQ(first.get(), second.get());
  first.reset();
  second.reset();
  // The last holder stopped it; the next user starts a new one, on the buses named now.
  testing::FakeScreenSaver screen_saver(session_->address(), true);
  ASSERT_TRUE(screen_saver.ok());
  auto third = shared_session_lock();
  EXPECT_EQ(reason_within(*third, "screen_saver_active"), "screen_saver_active");
}

}  // namespace
}  // namespace torvel::platform
