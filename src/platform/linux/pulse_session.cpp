/*
 * Opens a connection to the sound server on a libpulse main loop that runs in its own thread, and
 * turns the library's callbacks into waits with a deadline. Callbacks only wake the waiting
 * thread, which then checks its own condition again under the loop's lock. The timer for the
 * deadline runs on the same loop and wakes the waiter in the same way. Waiting for an operation
 * builds on the general wait and adds releasing the operation and checking the connection.
 */
#include "platform/linux/pulse_session.h"

#include <fmt/format.h>

#include <algorithm>

namespace torvel::platform::pulse {
namespace {

// Lives on the stack of wait_until, so the timer has to be freed before that function returns.
struct TimerFlag {
  const Session* session;
  bool fired = false;
};

void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* flag = static_cast<TimerFlag*>(userdata);
  flag->fired = true;
  flag->session->signal();
}

void on_context_state(pa_context*, void* userdata) {
  static_cast<Session*>(userdata)->signal();
}

}  // namespace

Result<std::shared_ptr<Session>> Session::connect(const std::string& client_name,
                                                  std::chrono::milliseconds timeout) {
  // Owned from the start, so each early return lets the destructor release whatever exists by
  // then.
  std::shared_ptr<Session> session(new Session());
  session->timeout_ = timeout;
  session->loop_ = pa_threaded_mainloop_new();
  if (session->loop_ == nullptr)
    return fail("Unable to connect to the sound server: out of memory");
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(session->loop_);
  session->context_ = pa_context_new(api, client_name.c_str());
  if (session->context_ == nullptr)
    return fail("Unable to connect to the sound server: out of memory");
  pa_context_set_state_callback(session->context_, &on_context_state, session.get());
  if (pa_context_connect(session->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(fmt::format("Unable to connect to the sound server: {}", session->last_error()));
  }
  // Up to here no other thread uses the context, so the steps above need no lock. From here on,
  // access needs it.
  if (pa_threaded_mainloop_start(session->loop_) < 0) {
    return fail("Unable to connect to the sound server: the main loop did not start");
  }
  // Declared after session, so a failed return unlocks before ~Session runs and takes the lock
  // itself.
  Lock lock(*session);
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  const bool settled = session->wait_until([&] {
    state = pa_context_get_state(session->context_);
    // A refused connection settles the wait too, so it is reported at once and not at the
    // deadline.
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled) return fail("Unable to connect to the sound server: timed out", ErrorKind::Timeout);
  if (state != PA_CONTEXT_READY) {
    return fail(fmt::format("Unable to connect to the sound server: {}", session->last_error()));
  }
  return session;
}

Session::~Session() {
  if (loop_ == nullptr) return;
  if (context_ != nullptr) {
    pa_threaded_mainloop_lock(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(loop_);
  }
  // The loop is stopped with the lock released: stopping waits for the loop's thread, which needs
  // the lock to finish.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

bool Session::ready() {
  Lock lock(*this);
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string Session::last_error() const {
  return pa_strerror(context_ != nullptr ? pa_context_errno(context_) : PA_ERR_UNKNOWN);
}

bool Session::wait_until(const std::function<bool()>& done,
                         std::optional<std::chrono::milliseconds> limit) {
  if (done()) return true;
  TimerFlag flag{this};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  struct timeval deadline;
  pa_gettimeofday(&deadline);
  // A negative limit counts as 0. A limit of 3000 ms becomes 3000 * 1000 = 3000000 microseconds.
  const auto wait = std::max(limit.value_or(timeout_), std::chrono::milliseconds(0));
  pa_timeval_add(&deadline, static_cast<pa_usec_t>(wait.count()) * PA_USEC_PER_MSEC);
  pa_time_event* timer = api->time_new(api, &deadline, &on_timer, &flag);
  bool finished = false;
  // Waiting gives up the lock while asleep. A wake-up may be meant for another waiter, so done()
  // is asked again each time, and before the timer's flag: a result that arrives together with the
  // deadline still counts.
  while (!(finished = done()) && !flag.fired)
    pa_threaded_mainloop_wait(loop_);
  api->time_free(timer);
  return finished;
}

Result<void> Session::wait_operation(pa_operation* operation, std::string_view what,
                                     std::optional<std::chrono::milliseconds> limit) {
  if (operation == nullptr) return fail(fmt::format("{} failed: {}", what, last_error()));
  pa_operation_set_state_callback(
      operation, [](pa_operation*, void* userdata) { static_cast<Session*>(userdata)->signal(); },
      this);
  const bool finished =
      wait_until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, limit);
  pa_operation_set_state_callback(operation, nullptr, nullptr);
  // After a cancel the request's callback no longer runs, so the caller's Context may go out of
  // scope.
  if (!finished) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  if (!finished) return fail(fmt::format("{} failed: timed out", what), ErrorKind::Timeout);
  // A lost connection also ends the operation, so finished alone is not success. A request the
  // server refused still passes here; callers learn that from their own callback.
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
    return fail(fmt::format("{} failed: {}", what, last_error()));
  }
  return {};
}

}  // namespace torvel::platform::pulse
