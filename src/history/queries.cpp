#include "history/queries.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "history/search_match.h"
#include "history/text_rules.h"

namespace torvel::history {
namespace {

// A search first looks at this many of the newest rows, for limits up to kRecentSearchLimit.
constexpr int kRecentSearchWindow = 2000;
constexpr std::uint64_t kRecentSearchLimit = 500;

std::uint64_t non_negative(std::int64_t value) {
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

Result<void> bind_parameters(sqlite::Statement& statement,
                             const std::vector<QueryParameter>& parameters) {
  int index = 1;
  for (const auto& parameter : parameters) {
    Result<void> bound = std::holds_alternative<std::string>(parameter)
                             ? statement.bind_text(index, std::get<std::string>(parameter))
                             : statement.bind_int64(index, std::get<std::int64_t>(parameter));
    if (!bound) return bound;
    ++index;
  }
  return {};
}

// The index is asked for the literal runs of a search between the user's % and _, each as one
// quoted phrase: a row that matches holds every run, folded, in its indexed text. Up to this many
// trigrams in all, the runs go whole.
constexpr std::size_t kWholeSearchTrigrams = 32;
// A longer search asks the index for a few pieces of it, spread over the text, instead of all of
// its trigrams: the index's work stays bounded (a pasted page of text would otherwise load the
// rows of thousands of trigrams), and the matcher still decides, so results stay exact.
constexpr std::size_t kPieceCodePoints = 10;
constexpr std::size_t kPieces = 4;

// The byte offsets where the code points of `text` start, and its end.
std::vector<std::size_t> code_point_bounds(std::string_view text) {
  std::vector<std::size_t> bounds;
  for (std::size_t pos = 0; pos < text.size();) {
    bounds.push_back(pos);
    pos += std::max<std::size_t>(decode_utf8(text, pos).length, 1);
  }
  bounds.push_back(text.size());
  return bounds;
}

// Cuts a run into pieces of kPieceCodePoints code points; the last ends at the run's end.
void append_pieces(std::string_view run, const std::vector<std::size_t>& bounds,
                   std::vector<std::string_view>& pieces) {
  const std::size_t code_points = bounds.size() - 1;
  if (code_points <= kPieceCodePoints) {
    pieces.push_back(run);
    return;
  }
  for (std::size_t start = 0; start < code_points; start += kPieceCodePoints) {
    const std::size_t first = std::min(start, code_points - kPieceCodePoints);
    pieces.push_back(run.substr(bounds[first], bounds[first + kPieceCodePoints] - bounds[first]));
  }
}

// The index's query for a folded search text, or nothing when no run of it is three code points
// long (a trigram index cannot narrow that down): the rows are then tested one by one.
std::optional<std::string> index_query(std::string_view folded) {
  std::vector<std::string_view> runs;
  std::vector<std::vector<std::size_t>> run_bounds;
  std::size_t trigrams = 0;
  std::size_t begin = 0;
  while (begin <= folded.size()) {
    std::size_t end = std::min(folded.find_first_of("%_", begin), folded.size());
    std::string_view run = folded.substr(begin, end - begin);
    auto bounds = code_point_bounds(run);
    if (bounds.size() - 1 >= 3) {
      trigrams += bounds.size() - 3;
      runs.push_back(run);
      run_bounds.push_back(std::move(bounds));
    }
    begin = end + 1;
  }
  if (runs.empty()) return std::nullopt;
  std::vector<std::string_view> pieces;
  if (trigrams <= kWholeSearchTrigrams) {
    pieces = runs;
  } else {
    std::vector<std::string_view> all;
    for (std::size_t i = 0; i < runs.size(); ++i)
      append_pieces(runs[i], run_bounds[i], all);
    if (all.size() <= kPieces) {
      pieces = std::move(all);
    } else {
      for (std::size_t i = 0; i < kPieces; ++i)
        pieces.push_back(all[i * (all.size() - 1) / (kPieces - 1)]);
    }
  }
  // Phrases side by side must all be there; a phrase is its trigrams in a row, that is, the
  // piece as a substring.
  std::string query;
  for (std::string_view piece : pieces) {
    if (!query.empty()) query.push_back(' ');
    query.push_back('"');
    for (char c : piece) {
      if (c == '"') query.push_back('"');
      query.push_back(c);
    }
    query.push_back('"');
  }
  return query;
}

}  // namespace

Result<HistoryEntry> read_history_row(const sqlite::Statement& row) {
  HistoryEntry entry;
  auto read_text = [&row](int index, std::string& out) -> Result<void> {
    auto value = row.text_column(index);
    if (!value) return fail(value.error());
    out = std::move(*value);
    return {};
  };
  auto read_optional = [&row](int index, std::optional<std::string>& out) -> Result<void> {
    auto value = row.optional_text_column(index);
    if (!value) return fail(value.error());
    out = std::move(*value);
    return {};
  };
  auto duration = [&row, &entry](int index) -> Result<void> {
    auto value = row.optional_real_column(index);
    if (!value) return fail(value.error());
    entry.duration_ms = *value;
    return {};
  };
  Result<void> read = read_text(0, entry.id);
  if (read) read = read_text(1, entry.timestamp_utc);
  if (read) read = read_text(2, entry.process_name);
  if (read) read = read_optional(3, entry.window_title);
  if (read) read = read_optional(4, entry.browser_url);
  if (read) read = read_optional(5, entry.browser_host);
  if (read) read = read_text(6, entry.text);
  if (read) read = duration(7);
  if (read) read = read_optional(8, entry.raw_text);
  if (!read) return fail(read.error());
  return entry;
}

Result<HistoryDayStats> read_history_day_row(const sqlite::Statement& row) {
  HistoryDayStats day;
  auto key = row.text_column(0);
  if (!key) return fail(key.error());
  auto dictations = row.integer_column(1);
  if (!dictations) return fail(dictations.error());
  auto words = row.integer_column(2);
  if (!words) return fail(words.error());
  auto duration = row.real_column(3);
  if (!duration) return fail(duration.error());
  day.day_key = std::move(*key);
  day.dictations = non_negative(*dictations);
  day.words = non_negative(*words);
  day.duration_ms = *duration;
  return day;
}

Result<std::vector<HistoryEntry>> query_history_rows(
    sqlite::Connection& connection, std::string_view sql,
    const std::vector<QueryParameter>& parameters) {
  auto statement = connection.prepare(sql);
  if (!statement) return fail(statement.error());
  if (auto bound = bind_parameters(*statement, parameters); !bound) return fail(bound.error());
  std::vector<HistoryEntry> entries;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto entry = read_history_row(*statement);
    if (!entry) {
      log_diagnostic_info(fmt::format("history row skipped error={}", entry.error().message));
      continue;
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<std::vector<HistoryEntry>> query_history(const HistoryStore& store, std::uint64_t limit,
                                                const std::optional<std::string>& search,
                                                const std::optional<std::string>& app_filter,
                                                HistorySearchWay way) {
  auto connection = open_history_store(store);
  if (!connection) return fail(connection.error());
  if (auto registered = register_history_search_match(*connection); !registered) {
    return fail(registered.error());
  }
  // The bits of the limit travel unchanged: from 2^63 up SQLite sees a negative limit, no limit.
  const auto bound_limit = static_cast<std::int64_t>(limit == 0 ? 1 : limit);
  auto trimmed_search = trimmed_or_absent(search);
  auto trimmed_filter = trimmed_or_absent(app_filter);
  // No dictation holds a NUL character, and the index's query language cannot carry one.
  if (trimmed_search && trimmed_search->find('\0') != std::string::npos) {
    return std::vector<HistoryEntry>{};
  }

  static constexpr std::string_view kFilter = " AND lower(process_name) = lower(?1)";
  // The row's fields joined by single spaces, LIKE the pattern (see search_match.h).
  static constexpr std::string_view kSearch1 =
      " AND history_search_match(?1, id, process_name, window_title, browser_url, browser_host, "
      "text, timestamp_utc)";
  static constexpr std::string_view kSearch2 =
      " AND history_search_match(?2, id, process_name, window_title, browser_url, browser_host, "
      "text, timestamp_utc)";

  std::string conditions = "text <> ''";
  std::vector<QueryParameter> parameters;
  if (trimmed_filter) {
    conditions += kFilter;
    parameters.emplace_back(*trimmed_filter);
  }
  std::optional<std::string> candidates;
  if (trimmed_search) {
    // The user's % and _ keep their pattern meaning; the text still only ever binds as a value.
    // Both sides compare under full case folding (see search_match.h).
    conditions += trimmed_filter ? kSearch2 : kSearch1;
    const std::string folded = full_fold_case(*trimmed_search);
    parameters.emplace_back(fmt::format("%{}%", folded));
    if (way != HistorySearchWay::ScanOnly) candidates = index_query(folded);
  }
  const std::size_t limit_index = parameters.size() + 1;
  parameters.emplace_back(bound_limit);
  if (!trimmed_search) {
    // Newest first along the sort-key index, stopping at the limit.
    return query_history_rows(
        *connection,
        fmt::format("{} FROM history_entries WHERE {} ORDER BY sort_key DESC LIMIT ?{}",
                    kHistoryEntryColumns, conditions, limit_index),
        parameters);
  }
  // A search tests rows one by one. Most searches find a page of matches among the newest rows:
  // look there first, along the index. When that does not fill the page, test every row in file
  // order and keep the newest matches ("+" keeps the index out), which beats looking every row
  // up from the index. Either way the result is the newest matches, newest first.
  if (limit <= kRecentSearchLimit && way == HistorySearchWay::Default) {
    auto recent = query_history_rows(
        *connection,
        fmt::format("{} FROM (SELECT * FROM history_entries ORDER BY sort_key DESC LIMIT {}) "
                    "WHERE {} ORDER BY sort_key DESC LIMIT ?{}",
                    kHistoryEntryColumns, kRecentSearchWindow, conditions, limit_index),
        parameters);
    if (!recent) return recent;
    if (recent->size() >= static_cast<std::size_t>(bound_limit)) return recent;
  }
  if (candidates) {
    // Only the rows the trigram index names are tested: it holds the fields folded as the
    // matcher folds them, so it names every row the matcher accepts, and the matcher decides.
    parameters.emplace_back(std::move(*candidates));
    return query_history_rows(
        *connection,
        fmt::format("{} FROM history_entries WHERE rowid IN (SELECT rowid FROM history_search "
                    "WHERE history_search MATCH ?{}) AND {} ORDER BY +sort_key DESC LIMIT ?{}",
                    kHistoryEntryColumns, parameters.size(), conditions, limit_index),
        parameters);
  }
  std::string sql =
      fmt::format("{} FROM history_entries WHERE {} ORDER BY +sort_key DESC LIMIT ?{}",
                  kHistoryEntryColumns, conditions, limit_index);
  return query_history_rows(*connection, sql, parameters);
}

Result<HistoryStats> read_history_stats(sqlite::Connection& connection) {
  HistoryStats stats;
  {
    auto totals = connection.prepare(
        "SELECT total_dictations, total_words, total_duration_ms, first_dictated_at, "
        "last_dictated_at FROM history_stats_totals WHERE id = 1");
    if (!totals) return fail(totals.error());
    auto row = totals->step();
    if (!row) return fail(row.error());
    if (*row) {
      auto dictations = totals->integer_column(0);
      auto words = totals->integer_column(1);
      auto duration = totals->real_column(2);
      auto first = totals->optional_text_column(3);
      auto last = totals->optional_text_column(4);
      if (!dictations) return fail(dictations.error());
      if (!words) return fail(words.error());
      if (!duration) return fail(duration.error());
      if (!first) return fail(first.error());
      if (!last) return fail(last.error());
      stats.total_dictations = non_negative(*dictations);
      stats.total_words = non_negative(*words);
      stats.total_duration_ms = *duration;
      stats.first_dictated_at = std::move(*first);
      stats.last_dictated_at = std::move(*last);
    }
  }
  auto days = connection.prepare(
      "SELECT day_key, dictations, words, duration_ms\n"
      "  FROM history_stats_days\n"
      "  ORDER BY day_key DESC");
  if (!days) return fail(days.error());
  while (true) {
    auto row = days->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto day = read_history_day_row(*days);
    if (!day) {
      log_diagnostic_info(fmt::format("history day row skipped error={}", day.error().message));
      continue;
    }
    stats.days.push_back(std::move(*day));
  }
  return stats;
}

Result<HistoryStats> query_history_stats(const HistoryStore& store) {
  auto connection = open_history_store(store);
  if (!connection) return fail(connection.error());
  return read_history_stats(*connection);
}

}  // namespace torvel::history
