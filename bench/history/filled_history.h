#pragma once

// A history store in a fresh temporary folder (removed when the program ends), filled with
// `count` entries made by `entry_number(0)` to `entry_number(count - 1)`, for the history
// benchmarks. A failure ends the program with its message.

#include <functional>

#include "history/history_entry.h"
#include "history/store.h"

namespace torvel::history::bench {

HistoryStore filled_history_store(int count, const std::function<HistoryEntry(int)>& entry_number);

}  // namespace torvel::history::bench
