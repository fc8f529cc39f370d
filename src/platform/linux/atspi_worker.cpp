#include "platform/linux/atspi_worker.h"

#include <atspi/atspi.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "core/sync_annotations.h"
#include "core/thread.h"
#include "platform/accessibility.h"
#include "platform/linux/x11_display.h"

namespace torvel::platform::atspi {
namespace {

using Clock = std::chrono::steady_clock;

// How long the process's exit waits for the query under way.
constexpr std::chrono::seconds kExitWait{1};

struct Job {
  std::function<void(bool)> query;
  QueryUrgency urgency = QueryUrgency::Routine;
  std::mutex mutex;
  std::condition_variable done_signal;
  bool started = false;
  bool done = false;
  bool abandoned = false;  // the caller stopped waiting before the worker took it
};

// Lives to the end of the process: a worker stuck on the bus must never outlive its state.
struct Worker {
  std::mutex mutex;
  bool starting_failed = false;
  bool started = false;
  GMainContext* context = nullptr;
  bool bus_ready = false;
  bool bus_tried = false;                          // bus_ready holds the answer
  std::optional<Clock::time_point> running_since;  // the query that runs now
  // Urgent queries posted and not yet taken by the worker.
  std::atomic<int> urgent_waiting{0};
  // Worker thread only: the query that runs now is routine.
  bool running_routine = false;
  NamedThread thread;
  GMainLoop* loop = nullptr;
  bool ended = false;  // the loop has returned, at the process's exit
  std::condition_variable ended_signal;

  bool ensure_started() {
    if (started) return true;
    if (starting_failed) return false;
    context = g_main_context_new();
    auto spawned = spawn_named_thread("Torvel.Accessibility", [this] { serve(); });
    if (!spawned) {
      starting_failed = true;
      return false;
    }
    thread = std::move(*spawned);
    thread.detach();
    started = true;
    // The process's exit destroys what libatspi and GLib hold while the worker may still be in
    // a query; the worker is asked to finish first (bounded: a query stuck on the bus is left).
    std::atexit([] { worker().stop_for_exit(); });
    return true;
  }

  void stop_for_exit() {
    g_main_context_invoke(
        context,
        [](gpointer) -> gboolean {
          Worker& self = worker();
          std::lock_guard lock(self.mutex);
          if (self.loop != nullptr) g_main_loop_quit(self.loop);
          return G_SOURCE_REMOVE;
        },
        nullptr);
    std::unique_lock lock(mutex);
    ended_signal.wait_for(lock, kExitWait, [this] { return ended; });
  }

  void serve() {
    g_main_context_push_thread_default(context);
    // 0: connected, 1: connected before; 2 means no accessibility bus, and libatspi must then
    // not be handed its (missing) connection. libatspi opens an X display of its own to find its
    // bus, so it does that one at a time with ours.
    int init = 0;
    bool ready = false;
    {
      const auto opening = x11::lock_display_opening();
      init = atspi_init();
      ready = (init == 0 || init == 1) && atspi_get_a11y_bus() != nullptr;
    }
    if (ready) {
      // After atspi_init: libatspi then moves its bus connection to this loop, where its events
      // are dispatched.
      atspi_set_main_context(context);
      atspi_set_timeout(1500, 1500);
    }
    {
      std::lock_guard lock(mutex);
      bus_ready = ready;
      bus_tried = true;
    }
    GMainLoop* serving = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex);
      loop = serving;
    }
    g_main_loop_run(serving);  // serves the whole process; quits only at its exit
    std::lock_guard lock(mutex);
    ended = true;
    ended_signal.notify_all();
  }

  void post(std::shared_ptr<Job> job) {
    // GLib dispatches the ready source of highest priority first: an urgent query goes before
    // every routine one queued.
    const bool urgent = job->urgency == QueryUrgency::Urgent;
    if (urgent) urgent_waiting.fetch_add(1);
    auto* held = new std::shared_ptr<Job>(std::move(job));
    mark_handed_off(held);
    g_main_context_invoke_full(
        context, urgent ? G_PRIORITY_HIGH : G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          mark_received(data);
          auto& job = *static_cast<std::shared_ptr<Job>*>(data);
          worker().execute(*job);
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
  }

  void execute(Job& job) {
    if (job.urgency == QueryUrgency::Urgent) urgent_waiting.fetch_sub(1);
    {
      std::lock_guard lock(job.mutex);
      if (job.abandoned) return;
      job.started = true;
    }
    running_routine = job.urgency == QueryUrgency::Routine;
    bool ready = false;
    {
      std::lock_guard lock(mutex);
      running_since = Clock::now();
      ready = bus_ready;
    }
    job.query(ready);
    running_routine = false;
    {
      std::lock_guard lock(mutex);
      running_since.reset();
    }
    std::lock_guard lock(job.mutex);
    job.done = true;
    job.done_signal.notify_all();
  }

  static Worker& worker() {
    static auto* slot = new Worker();
    return *slot;
  }
};

}  // namespace

Result<void> run_on_worker(std::function<void(bool)> query, std::chrono::milliseconds limit,
                           QueryUrgency urgency) {
  Worker& worker = Worker::worker();
  auto job = std::make_shared<Job>();
  job->query = std::move(query);
  job->urgency = urgency;
  {
    std::lock_guard lock(worker.mutex);
    if (worker.running_since && Clock::now() - *worker.running_since > kAccessibilityTimeout) {
      return fail("accessibility-busy", ErrorKind::Timeout);
    }
    if (!worker.ensure_started()) return fail("accessibility-unavailable");
  }
  worker.post(job);
  std::unique_lock lock(job->mutex);
  if (!job->done_signal.wait_for(lock, limit, [&] { return job->done; })) {
    if (!job->started) job->abandoned = true;
    return fail("accessibility-timeout", ErrorKind::Timeout);
  }
  return {};
}

bool query_should_yield() {
  Worker& worker = Worker::worker();
  return worker.running_routine && worker.urgent_waiting.load() > 0;
}

std::optional<bool> bus_reached() {
  Worker& worker = Worker::worker();
  std::lock_guard lock(worker.mutex);
  if (!worker.bus_tried) return std::nullopt;
  return worker.bus_ready;
}

void post_to_worker(std::function<void(bool)> task) {
  Worker& worker = Worker::worker();
  auto job = std::make_shared<Job>();
  job->query = std::move(task);
  {
    std::lock_guard lock(worker.mutex);
    if (!worker.ensure_started()) return;
  }
  worker.post(std::move(job));
}

}  // namespace torvel::platform::atspi
