#pragma once

// The workers that run usage-event tasks: a few named threads, started on first use, and a bound
// on the tasks waiting or running. A task that finds the pool full is dropped rather than queued,
// so a slow or unreachable service can never make events pile up.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "core/http_client.h"

namespace torvel::telemetry {

inline constexpr std::size_t kUsageEventWorkers = 2;
inline constexpr std::size_t kMaxUsageEventTasks = 16;

// Queues the task and returns at once; false when it was dropped.
bool submit_usage_event_task(std::function<void()> task);

// Drops what is queued, cuts the requests under way (usage_event_requests_cancel), then ends the
// workers and waits for them; later tasks are dropped. Called at exit (before static objects are
// destroyed) and safe to call more than once.
void stop_usage_event_workers();

// True once the workers are being stopped.
bool usage_event_workers_stopping();

// The handle every usage-event request carries: stopping the workers cancels it, which ends the
// requests under way at once.
std::shared_ptr<HttpCancel> usage_event_requests_cancel();

// Waits until no task is waiting or running; false when that did not happen within `timeout`.
bool wait_for_usage_event_tasks(std::chrono::milliseconds timeout);

}  // namespace torvel::telemetry
