#pragma once

// The one thread of the process that talks to the accessibility bus. It runs a GLib main loop of
// its own, on which libatspi delivers the events it listens to, and runs queries one at a time
// between them (libatspi is not thread-safe). A caller waits for its query at most its limit; a
// query still running after kAccessibilityTimeout counts as stuck, and later callers are then
// answered "accessibility-busy" at once, so no caller ever hangs on an application that does not
// answer.

#include <chrono>
#include <functional>
#include <optional>

#include "core/result.h"

namespace torvel::platform::atspi {

// An urgent query (a new dictation's check of its target) runs before every routine one that
// waits (a post-insertion watch's reads), and a routine query under way stops early when it sees
// one waiting (query_should_yield).
enum class QueryUrgency { Routine, Urgent };

// Runs `query` on the worker thread; `bus_ready` is false when the accessibility bus could not be
// reached. Fails with "accessibility-timeout" when the query did not end within `limit` (it is
// then skipped if it had not started), "accessibility-busy" while an earlier query is stuck, and
// "accessibility-unavailable" when the worker cannot be started.
Result<void> run_on_worker(std::function<void(bool bus_ready)> query,
                           std::chrono::milliseconds limit,
                           QueryUrgency urgency = QueryUrgency::Routine);

// On the worker, inside a query: true when that query is routine and an urgent one waits behind
// it. A query that walks many objects checks it between calls and gives up.
bool query_should_yield();

// Whether the worker reached the accessibility bus: nothing while it has not yet tried (or could
// not be started).
std::optional<bool> bus_reached();

// Queues `task` on the worker without waiting (at the worker's start, listeners are registered
// this way).
void post_to_worker(std::function<void(bool bus_ready)> task);

}  // namespace torvel::platform::atspi
