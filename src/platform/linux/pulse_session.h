#pragma once

// One connection to the sound server over libpulse's threaded main loop, and bounded waits on
// it: every wait on the server ends at a deadline with an error instead of hanging.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel::platform::pulse {

class Session {
 public:
  // Connects (without starting a server) and waits until the context is ready.
  static Result<std::shared_ptr<Session>> connect(const std::string& client_name,
                                                  std::chrono::milliseconds timeout);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  bool ready();  // takes the lock

  // Holds the main loop's lock; callbacks run only while nobody holds it.
  class Lock {
   public:
    explicit Lock(const Session& session) : loop_(session.loop_) {
      pa_threaded_mainloop_lock(loop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // With the lock held: waits until done() or the time-out (the session's, or `limit`); false on
  // time-out.
  bool wait_until(const std::function<bool()>& done,
                  std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // With the lock held: waits for an operation to finish and releases it.
  Result<void> wait_operation(pa_operation* operation, std::string_view what,
                              std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Wakes the waiters; for the library's callbacks.
  void signal() const { pa_threaded_mainloop_signal(loop_, 0); }
  // The context's last error as the library words it.
  std::string last_error() const;

 private:
  Session() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::chrono::milliseconds timeout_{};
};

}  // namespace torvel::platform::pulse
