#pragma once

// Writing the history: one dictation as a row with its share of the statistics, retention by age
// and the word corrections after an edit. Statistics count an id once and never go down when
// entries are deleted.

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"
#include "history/history_entry.h"
#include "history/store.h"

namespace torvel::history {

// Writes the normalised entry, replacing a row with the same id.
Result<void> insert_history_entry(sqlite::Connection& connection, const HistoryEntry& entry);

// Adds the entry to the totals and to its local day row.
Result<void> record_dictation_stats(sqlite::Connection& connection, const HistoryEntry& entry);

// True when a row with this id is stored.
Result<bool> history_entry_exists(sqlite::Connection& connection, std::string_view id);

// Records the entry and, when its id is new, its statistics, in one transaction. An entry whose
// text is blank is skipped with success.
Result<void> record_history_entry(const HistoryStore& store, const HistoryEntry& entry);

// Deletes entries older than `retention_days` (0 or fewer keeps everything).
Result<void> prune_history_by_age(const HistoryStore& store, std::int32_t retention_days);
// The same against a given clock, for callers and tests that fix "now".
Result<void> prune_history_before(const HistoryStore& store, std::int32_t retention_days,
                                  std::uint64_t now_unix_ms);

// Moves the word totals of the entry's day and of all time by `difference`, never below 0.
Result<void> adjust_history_word_stats(sqlite::Connection& connection, std::string_view timestamp,
                                       std::int64_t difference);

}  // namespace torvel::history
