#include "history/queries.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/log.h"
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

// The trigram index finds candidates for a plain search of three characters or more; shorter
// ones and the user's own % and _ are left to the full scan.
std::optional<std::string> trigram_query(std::string_view lowered) {
  if (lowered.find_first_of("%_") != std::string_view::npos) return std::nullopt;
  std::size_t code_points = 0;
  for (char c : lowered) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++code_points;
  }
  if (code_points < 3) return std::nullopt;
  // One quoted phrase: its trigrams in a row, that is, the text as a substring.
  std::string phrase = "\"";
  for (char c : lowered) {
    if (c == '"') phrase.push_back('"');
    phrase.push_back(c);
  }
  phrase.push_back('"');
  return phrase;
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
                                                const std::optional<std::string>& app_filter) {
  auto connection = open_history_store(store);
  if (!connection) return fail(connection.error());
  if (auto registered = register_history_search_match(*connection); !registered) {
    return fail(registered.error());
  }
  // The bits of the limit travel unchanged: from 2^63 up SQLite sees a negative limit, no limit.
  const auto bound_limit = static_cast<std::int64_t>(limit == 0 ? 1 : limit);
  auto trimmed_search = trimmed_or_absent(search);
  auto trimmed_filter = trimmed_or_absent(app_filter);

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
    conditions += trimmed_filter ? kSearch2 : kSearch1;
    const std::string lowered = torvel::to_lower(*trimmed_search);
    parameters.emplace_back(fmt::format("%{}%", lowered));
    candidates = trigram_query(lowered);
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
  if (limit <= kRecentSearchLimit) {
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
    // Only the rows the trigram index names are tested: the index folds case more widely than
    // the matcher, so it names every row the matcher accepts, and the matcher decides.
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
