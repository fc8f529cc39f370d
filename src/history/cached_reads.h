#pragma once

// The newest entries and the statistics as the setup snapshot shows them, kept in memory between
// reads while history.db is unchanged: no commit by any connection of this process or another (the
// recording, the history commands, a restore, the devtool), no file put in its place. The results
// are those of query_history and query_history_stats; one lock guards what is kept.

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "history/history_entry.h"
#include "history/store.h"

namespace torvel::history {

// query_history(store, limit, no search, no filter), kept per limit.
Result<std::vector<HistoryEntry>> query_recent_history_cached(const HistoryStore& store,
                                                              std::uint64_t limit);
// query_history_stats(store), kept.
Result<HistoryStats> query_history_stats_cached(const HistoryStore& store);

// Drops what is kept and closes the watch's connection (at exit: a read-only connection left open
// to the end would be the last one, which cannot fold the write-ahead log back into the file).
void close_cached_history_reads();

}  // namespace torvel::history
