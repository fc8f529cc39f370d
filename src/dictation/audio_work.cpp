/*
 * Runs posted jobs one at a time on a lazily started, detached thread. `post` creates the shared
 * `Worker` and its thread under the slot lock, then queues into its channel. Two counters under
 * the worker's mutex, posted and done, let `wait_idle` tell when the queue has drained.
 */
#include "dictation/audio_work.h"

#include <fmt/format.h>

#include <condition_variable>
#include <exception>
#include <mutex>

#include "core/channel.h"
#include "core/log.h"
#include "core/thread.h"

namespace torvel::dictation {

// Shared by the slot and the thread's lambda, so the detached thread can still use it after the
// `AudioWork` is gone.
struct AudioWork::Worker {
  Channel<std::function<void()>> jobs;
  std::mutex mutex;
  std::condition_variable idle_changed;
  std::size_t posted = 0;
  std::size_t done = 0;
};

namespace {

void run_job(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& error) {
    log_diagnostic_info(fmt::format("audio work failed error={}", error.what()));
  }
}

}  // namespace

AudioWork::AudioWork(std::string thread_name) : thread_name_(std::move(thread_name)) {}

AudioWork::~AudioWork() {
  if (auto worker = *slot_.lock_recovering()) worker->jobs.close();
}

void AudioWork::post(std::function<void()> job) {
  auto slot = slot_.lock_recovering();
  if (!*slot) {
    auto worker = std::make_shared<Worker>();
    auto thread = spawn_named_thread(thread_name_, [worker] {
      while (auto next = worker->jobs.receive()) {
        run_job(*next);
        // Counted after the job has run, so a job still in progress keeps `wait_idle` waiting.
        std::lock_guard lock(worker->mutex);
        ++worker->done;
        worker->idle_changed.notify_all();
      }
    });
    if (!thread) {
      log_diagnostic_info(
          fmt::format("audio work thread failed to start error={}", thread.error().message));
      run_job(job);
      return;
    }
    thread->detach();
    *slot = worker;
  }
  Worker& worker = **slot;
  {
    // Counted before the send: otherwise a waiter could see 2 done of 2 posted while a third job
    // is already queued.
    std::lock_guard lock(worker.mutex);
    ++worker.posted;
  }
  if (!worker.jobs.send(std::move(job))) {
    // A closed channel takes no job, so the count is taken back; `wait_idle` would otherwise wait
    // out its limit.
    std::lock_guard lock(worker.mutex);
    --worker.posted;
  }
}

bool AudioWork::wait_idle(std::chrono::milliseconds limit) {
  std::shared_ptr<Worker> worker = *slot_.lock_recovering();
  if (!worker) return true;
  std::unique_lock lock(worker->mutex);
  return worker->idle_changed.wait_for(lock, limit, [&] { return worker->done >= worker->posted; });
}

AudioWork& audio_work() {
  static AudioWork work;
  return work;
}

}  // namespace torvel::dictation
