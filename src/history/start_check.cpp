/*
 * Runs a check of the history on a thread and holds back callers of wait_for_history_check until
 * it ends. One static record keeps the state under a mutex; the stop flag is atomic because the
 * check is handed it without that lock. The state becomes Running before the thread is started,
 * and finish then sets Done or Stopped and wakes the waiters. A new check may follow Done, but
 * nothing leaves Stopped.
 */
#include "history/start_check.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/log.h"
#include "core/thread.h"

namespace torvel::history {
namespace {

enum class CheckState { NotStarted, Running, Done, Stopped };

struct StartCheck {
  std::mutex mutex;
  std::condition_variable changed;
  CheckState state = CheckState::NotStarted;
  std::atomic<bool> stop{false};
  std::optional<NamedThread> thread;
};

StartCheck& start_check() {
  static StartCheck check;
  return check;
}

void finish(StartCheck& check) {
  {
    std::lock_guard lock(check.mutex);
    // The flag alone decides: a check that reached its end after stop was set still counts as
    // Stopped.
    check.state = check.stop.load() ? CheckState::Stopped : CheckState::Done;
  }
  check.changed.notify_all();
}

}  // namespace

void check_history_before_use(std::function<void(const std::atomic<bool>& stop)> check) {
  StartCheck& state = start_check();
  std::optional<NamedThread> finished;
  {
    std::lock_guard lock(state.mutex);
    if (state.state == CheckState::Running || state.state == CheckState::Stopped) return;
    state.state = CheckState::Running;
    finished = std::move(state.thread);
    state.thread.reset();
  }
  if (finished) (void)finished->join();
  auto run = [&state, check = std::move(check)] {
    check(state.stop);
    finish(state);
  };
  auto thread = spawn_named_thread("Torvel.HistoryCheck", run);
  if (!thread) {
    log_diagnostic_info(
        fmt::format("history check thread not started error={}", thread.error().message));
    // The state is already Running, so without this call the waiters would wait for a finish that
    // never comes.
    run();
    return;
  }
  std::lock_guard lock(state.mutex);
  state.thread = std::move(*thread);
}

bool history_check_running() {
  StartCheck& state = start_check();
  std::lock_guard lock(state.mutex);
  return state.state == CheckState::Running;
}

Result<void> wait_for_history_check() {
  StartCheck& state = start_check();
  std::unique_lock lock(state.mutex);
  state.changed.wait(lock, [&] { return state.state != CheckState::Running; });
  if (state.state == CheckState::Stopped) {
    return fail("Torvel is quitting before it finished checking the history.", ErrorKind::Io);
  }
  return {};
}

void stop_history_check() {
  StartCheck& state = start_check();
  std::optional<NamedThread> thread;
  {
    std::lock_guard lock(state.mutex);
    if (state.state != CheckState::Running && !state.thread) return;
    state.stop.store(true);
    thread = std::move(state.thread);
    state.thread.reset();
  }
  // Joined with the mutex released, since finish needs it on that thread; joining under the lock
  // could deadlock.
  if (thread) (void)thread->join();
}

}  // namespace torvel::history
