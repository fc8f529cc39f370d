#pragma once

// The check of history.db at a start. Reading a long history whole takes a while, and the hotkey
// must not wait for it: the check runs on a thread of its own, and until it has returned every
// open of the history waits for it, so that a damaged file is set aside before anything reads or
// writes it. Recording a dictation meanwhile only waits; nothing is lost.

#include <atomic>
#include <functional>

#include "core/result.h"

namespace torvel::history {

// Starts `check` on the thread "Torvel.HistoryCheck" and holds the history's opens until it
// returns. `check` looks at `stop` now and then: set, it ends early, giving no verdict. When no
// thread can be started, `check` runs here and now. Nothing happens while a check runs, nor
// after one was stopped.
void check_history_before_use(std::function<void(const std::atomic<bool>& stop)> check);

// Whether a check holds the opens now.
bool history_check_running();

// Returns once no check holds the opens; at once when none was started. Fails after an unfinished
// check was stopped: the file was never found sound, so nothing opens it in this run.
Result<void> wait_for_history_check();

// At exit: asks a running check to stop and waits for its thread.
void stop_history_check();

}  // namespace torvel::history
