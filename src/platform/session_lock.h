#pragma once

// Whether the desktop session is locked, as the session itself reports it: the freedesktop screen
// saver on the session bus (org.freedesktop.ScreenSaver, GetActive and ActiveChanged) and
// logind's LockedHint of this session on the system bus. The global hotkeys ask it so that
// nothing starts behind a lock screen. A bus or a service that is not there counts as unlocked.

#include <memory>
#include <optional>
#include <string_view>

namespace torvel::platform {

class SessionLock {
 public:
  virtual ~SessionLock() = default;
  // Why the session counts as locked now, as a log token ("screen_saver_active",
  // "session_locked"), or nothing. Answers from what the services last said: never waits.
  virtual std::optional<std::string_view> locked_reason() const = 0;
};

// The watcher over D-Bus: a thread "Torvel.Platform.SessionLock" with connections of its own to
// the session bus and (where there is one) the system bus, taken from DBUS_SESSION_BUS_ADDRESS
// and DBUS_SYSTEM_BUS_ADDRESS as they are now. Never fails: what it cannot reach it leaves out.
std::shared_ptr<SessionLock> watch_session_lock_over_dbus();

// The process's one watcher, started by its first user and stopped when the last one lets go.
std::shared_ptr<SessionLock> shared_session_lock();

}  // namespace torvel::platform
