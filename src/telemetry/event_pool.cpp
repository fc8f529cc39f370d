#include "telemetry/event_pool.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

#include "core/channel.h"
#include "core/log.h"
#include "core/thread.h"
#include "settings/stored_settings.h"

namespace torvel::telemetry {
namespace {

struct EventPool {
  Channel<std::function<void()>> tasks;
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t in_flight = 0;  // waiting or running
  std::vector<NamedThread> workers;
  // Set at exit: the queued tasks are dropped and the running ones' requests cut.
  std::atomic<bool> stopping{false};
  std::shared_ptr<HttpCancel> requests = std::make_shared<HttpCancel>();

  EventPool() {
    // The tasks read the settings' defaults: built before the workers start, they are torn down
    // only after the workers have been stopped at exit.
    (void)settings::default_stored_settings();
    for (std::size_t i = 1; i <= kUsageEventWorkers; ++i) {
      auto worker = spawn_named_thread(fmt::format("Torvel.Telemetry.{}", i), [this] { run(); });
      if (worker) {
        workers.push_back(std::move(*worker));
      } else {
        log_diagnostic_info(
            fmt::format("telemetry worker could not start error={}", worker.error().message));
      }
    }
    // Stopped before the program's static objects go, which the tasks may still be reading.
    std::atexit([] { stop_usage_event_workers(); });
  }

  void run() {
    while (auto task = tasks.receive()) {
      try {
        if (!stopping.load()) (*task)();
      } catch (const std::exception& error) {
        log_diagnostic_info(fmt::format("telemetry task failed error={}", error.what()));
      }
      std::lock_guard lock(mutex);
      --in_flight;
      if (in_flight == 0) idle.notify_all();
    }
  }
};

std::atomic<EventPool*> started{nullptr};

// Lives for the whole process; its workers are stopped at exit.
EventPool& pool() {
  static EventPool* instance = [] {
    auto* made = new EventPool();
    started.store(made);
    return made;
  }();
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
  if (!p.tasks.send(std::move(task))) {
    // Stopped: the program is ending.
    std::lock_guard lock(p.mutex);
    --p.in_flight;
    if (p.in_flight == 0) p.idle.notify_all();
    return false;
  }
  return true;
}

void stop_usage_event_workers() {
  EventPool* p = started.load();
  if (p == nullptr) return;
  // Usage events never hold the program: the queued tasks are dropped, the requests under way
  // are cut, later tasks are refused. The workers are still joined, so no task outlives the
  // static objects it reads.
  p->stopping.store(true);
  p->tasks.close();
  p->requests->cancel();
  for (auto& worker : p->workers) {
    if (worker.joinable()) (void)worker.join();
  }
  p->workers.clear();
}

bool usage_event_workers_stopping() {
  const EventPool* p = started.load();
  return p != nullptr && p->stopping.load();
}

std::shared_ptr<HttpCancel> usage_event_requests_cancel() {
  return pool().requests;
}

bool wait_for_usage_event_tasks(std::chrono::milliseconds timeout) {
  EventPool& p = pool();
  std::unique_lock lock(p.mutex);
  return p.idle.wait_for(lock, timeout, [&] { return p.in_flight == 0; });
}

}  // namespace torvel::telemetry
