#pragma once

// The store's one-time tasks, each marked done by its flag in history_metadata: importing the
// legacy line file "history.jsonl" and back-filling the statistics from the stored entries.

#include <optional>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"
#include "history/history_entry.h"
#include "history/history_json.h"
#include "history/store.h"

namespace torvel::history {

// Imports every valid line of the legacy file once; lines that are not valid UTF-8 or not a valid
// entry are skipped and counted in the log line. Runs in one transaction with its flag.
Result<void> import_legacy_history(sqlite::Connection& connection, const HistoryStore& store);

// Counts every stored entry with text into the statistics once, oldest first, in one transaction
// with its flag.
Result<void> backfill_history_stats(sqlite::Connection& connection);

}  // namespace torvel::history
