#pragma once

// The history store of the user's data folder, as every command and the pipeline reach it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "history/history_entry.h"
#include "history/store.h"

namespace torvel::history {

// The store for the `historyPath` of the resolved data paths, or the data paths' error.
Result<HistoryStore> resolve_history_store();

// At exit, once nothing records any more: stops a start's check that is still running, closes the
// kept reads' connection and the store itself (see close_history_store), so that no -wal or -shm
// file stays beside history.db.
void close_history_at_exit();

// Lists or searches the data folder's history (see query_history).
Result<std::vector<HistoryEntry>> search_history_entries(
    const std::optional<std::string>& search, const std::optional<std::string>& app_filter,
    std::uint64_t limit);

}  // namespace torvel::history
