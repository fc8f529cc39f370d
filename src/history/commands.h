#pragma once

// The database work of the history commands: clear, delete one, correct one, search and list the
// applications. Deleting never touches the statistics; a correction moves only the word counts.
// The command layer resolves the store from the data paths and refreshes its snapshot afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "history/history_entry.h"
#include "history/store.h"

namespace torvel::history {

inline constexpr std::uint64_t kDefaultSearchLimit = 100;

// Empties the entry table.
Result<void> delete_history_entries(const HistoryStore& store);

// "History entry id is required." / "History entry was not found."
Result<void> delete_history_entry(const HistoryStore& store, std::string_view entry_id);

// Replaces the entry's text with the trimmed corrected text and moves the word statistics by the
// difference, in one transaction.
Result<void> correct_history_entry(const HistoryStore& store, std::string_view entry_id,
                                   std::string_view corrected_text);

// `max_history` absent means 100.
Result<std::vector<HistoryEntry>> search_history(const HistoryStore& store,
                                                 const std::optional<std::string>& query,
                                                 const std::optional<std::string>& app_filter,
                                                 std::optional<std::uint64_t> max_history);

// Distinct process names as stored, ordered by their lower-cased form.
Result<std::vector<std::string>> list_history_processes(const HistoryStore& store);

}  // namespace torvel::history
