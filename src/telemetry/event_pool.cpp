#include "telemetry/event_pool.h"

#include <fmt/format.h>

#include <condition_variable>
#include <exception>
#include <mutex>

#include "core/channel.h"
#include "core/log.h"
#include "core/thread.h"

namespace torvel::telemetry {
namespace {

struct EventPool {
  Channel<std::function<void()>> tasks;
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t in_flight = 0;  // waiting or running

  EventPool() {
    for (std::size_t i = 1; i <= kUsageEventWorkers; ++i) {
      auto worker = spawn_named_thread(fmt::format("Torvel.Telemetry.{}", i), [this] { run(); });
      if (worker) {
        worker->detach();
      } else {
        log_diagnostic_info(
            fmt::format("telemetry worker could not start error={}", worker.error().message));
      }
    }
  }

  void run() {
    while (auto task = tasks.receive()) {
      try {
        (*task)();
      } catch (const std::exception& error) {
        log_diagnostic_info(fmt::format("telemetry task failed error={}", error.what()));
      }
      std::lock_guard lock(mutex);
      --in_flight;
      if (in_flight == 0) idle.notify_all();
    }
  }
};

// Lives for the whole process: its workers may still be running when static objects go.
EventPool& pool() {
  static EventPool* instance = new EventPool();
  return *instance;
}

}  // namespace

bool submit_usage_event_task(std::function<void()> task) {
  EventPool& p = pool();
  {
    std::lock_guard lock(p.mutex);
    if (p.in_flight >= kMaxUsageEventTasks) return false;
    ++p.in_flight;
  }
  p.tasks.send(std::move(task));
  return true;
}

bool wait_for_usage_event_tasks(std::chrono::milliseconds timeout) {
  EventPool& p = pool();
  std::unique_lock lock(p.mutex);
  return p.idle.wait_for(lock, timeout, [&] { return p.in_flight == 0; });
}

}  // namespace torvel::telemetry
