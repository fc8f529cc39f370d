#pragma once

// Reading the history: the newest-first list with an optional search and application filter, and
// the statistics. A row that cannot be read is skipped and logged; it never blanks a result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "history/history_entry.h"
#include "history/store.h"

namespace torvel::history {

// The column list every entry read selects, in the order `read_history_row` expects.
inline constexpr std::string_view kHistoryEntryColumns =
    "SELECT id, timestamp_utc, process_name, window_title, browser_url, browser_host, text, "
    "duration_ms, raw_text";

using QueryParameter = std::variant<std::string, std::int64_t>;

// Maps the current row of a statement that selects `kHistoryEntryColumns`.
Result<HistoryEntry> read_history_row(const sqlite::Statement& statement);

// Maps the current row of "SELECT day_key, dictations, words, duration_ms".
Result<HistoryDayStats> read_history_day_row(const sqlite::Statement& statement);

// Runs one statement and maps every row; rows that fail to map are skipped and logged.
Result<std::vector<HistoryEntry>> query_history_rows(sqlite::Connection& connection,
                                                     std::string_view sql,
                                                     const std::vector<QueryParameter>& parameters);

// How a search reaches its rows; every way gives the same entries. By default it tests the newest
// rows first and then the search index's candidates; the other two are for comparing the ways.
enum class HistorySearchWay { Default, IndexOnly, ScanOnly };

// Newest first, only entries with text, at most `limit` (0 reads as 1; from 2^63 up no limit).
// The search looks at id, process name, window title, address, host, text and timestamp, and
// ignores case under full Unicode case folding; a search holding a NUL character finds nothing.
Result<std::vector<HistoryEntry>> query_history(const HistoryStore& store, std::uint64_t limit,
                                                const std::optional<std::string>& search,
                                                const std::optional<std::string>& app_filter,
                                                HistorySearchWay way = HistorySearchWay::Default);

// The totals row and every day row, newest day first.
Result<HistoryStats> read_history_stats(sqlite::Connection& connection);
Result<HistoryStats> query_history_stats(const HistoryStore& store);

inline constexpr std::uint64_t kNoHistoryLimit = ~std::uint64_t{0};

}  // namespace torvel::history
