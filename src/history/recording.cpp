/*
 * Writes dictations into the history, keeps the running statistics beside them and deletes old
 * entries. Recording checks, inserts and counts in one immediate transaction, so an entry and its
 * figures are committed together. The helpers that take a connection open no transaction
 * themselves; grouping them is up to the caller. Pruning removes entries only, so the statistics
 * go on counting dictations whose rows are gone.
 */
#include "history/recording.h"

#include <cmath>

#include "core/time_text.h"
#include "history/entry_identity.h"
#include "history/text_rules.h"

namespace torvel::history {
namespace {

// SQLite binds NaN as NULL, and adding NULL would break the NOT NULL duration totals; a negative
// value would shrink them. Both count as 0, like a missing duration.
double counted_duration(std::optional<double> duration) {
  if (!duration || std::isnan(*duration) || *duration < 0) return 0;
  return *duration;
}

// Caps at 2^63 - 1, the largest INTEGER SQLite holds; a plain cast of 2^63 would turn negative.
std::int64_t clamp_words(std::uint64_t words) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(words > kMax ? kMax : words);
}

}  // namespace

// Replaces the whole row when the id is already stored, and leaves the statistics alone. The sort
// key comes from the normalized timestamp.
Result<void> insert_history_entry(sqlite::Connection& connection, const HistoryEntry& raw) {
  HistoryEntry entry = normalize_history_entry(raw);
  auto statement = connection.prepare(
      "INSERT OR REPLACE INTO history_entries (id, timestamp_utc, sort_key, process_name, "
      "window_title, browser_url, browser_host, text, duration_ms, raw_text) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!statement) return fail(statement.error());
  auto bound =
      statement->bind_all(entry.id, entry.timestamp_utc, history_sort_key(entry.timestamp_utc),
                          entry.process_name, entry.window_title, entry.browser_url,
                          entry.browser_host, entry.text, entry.duration_ms, entry.raw_text);
  if (!bound) return bound;
  return statement->run();
}

// Call it in time order: the first timestamp is set once and then kept, while the last is
// overwritten by each call, even with an earlier time.
Result<void> record_dictation_stats(sqlite::Connection& connection, const HistoryEntry& entry) {
  const std::int64_t words = clamp_words(count_history_words(entry.text));
  const double duration = counted_duration(entry.duration_ms);
  {
    auto totals = connection.prepare(
        "UPDATE history_stats_totals SET total_dictations = total_dictations + 1, "
        "total_words = total_words + ?1, total_duration_ms = total_duration_ms + ?2, "
        "first_dictated_at = COALESCE(first_dictated_at, ?3), last_dictated_at = ?3 "
        "WHERE id = 1");
    if (!totals) return fail(totals.error());
    auto bound = totals->bind_all(words, duration, entry.timestamp_utc);
    if (!bound) return bound;
    if (auto ran = totals->run(); !ran) return ran;
  }
  auto day_key = history_day_key(entry.timestamp_utc);
  // Without a day key the entry still counts in the totals, so the days can add up to less than
  // the totals.
  if (!day_key) return {};
  // The first entry of a day inserts its row, later ones add to it: a day at 2 dictations and 30
  // words becomes 3 and 42 after an entry of 12 words.
  auto day = connection.prepare(
      "INSERT INTO history_stats_days (day_key, dictations, words, duration_ms) "
      "VALUES (?1, 1, ?2, ?3) "
      "ON CONFLICT(day_key) DO UPDATE SET dictations = dictations + 1, "
      "words = words + excluded.words, duration_ms = duration_ms + excluded.duration_ms");
  if (!day) return fail(day.error());
  auto bound = day->bind_all(*day_key, words, duration);
  if (!bound) return bound;
  return day->run();
}

Result<bool> history_entry_exists(sqlite::Connection& connection, std::string_view id) {
  auto statement = connection.prepare("SELECT EXISTS(SELECT 1 FROM history_entries WHERE id = ?1)");
  if (!statement) return fail(statement.error());
  if (auto bound = statement->bind_text(1, id); !bound) return fail(bound.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return false;
  auto exists = statement->integer_column(0);
  if (!exists) return fail(exists.error());
  return *exists != 0;
}

Result<void> record_history_entry(const HistoryStore& store, const HistoryEntry& entry) {
  if (trim(entry.text).empty()) return {};
  auto connection = open_history_store(store);
  if (!connection) return fail(connection.error());
  // Immediate, so a second recorder of the same id waits for this one and then sees its row.
  auto transaction = sqlite::Transaction::begin_immediate(*connection);
  if (!transaction) return fail(transaction.error());
  // Asked before the insert, after which the id would exist either way. An id recorded again
  // replaces its row but is not counted twice: 10 words, then 12 under the same id, leave the
  // total at 10.
  auto exists = history_entry_exists(*connection, effective_history_entry_id(entry));
  if (!exists) return fail(exists.error());
  if (auto inserted = insert_history_entry(*connection, entry); !inserted) return inserted;
  if (!*exists) {
    if (auto counted = record_dictation_stats(*connection, entry); !counted) return counted;
  }
  return transaction->commit();
}

Result<void> prune_history_before(const HistoryStore& store, std::int32_t retention_days,
                                  std::uint64_t now_ms) {
  if (retention_days <= 0) return {};
  // Widened before multiplying, since 30 days are already 2,592,000,000 ms, too many for 32 signed
  // bits. A span reaching back past the epoch gives cutoff 0 instead of wrapping around.
  const std::uint64_t span = static_cast<std::uint64_t>(retention_days) * 86'400'000ULL;
  const std::uint64_t cutoff = now_ms > span ? now_ms - span : 0;
  auto connection = open_history_store(store);
  if (!connection) return fail(connection.error());
  // An entry exactly at the cutoff stays. The delete trigger takes the removed rows out of the
  // search index.
  auto statement = connection->prepare("DELETE FROM history_entries WHERE sort_key < ?1");
  if (!statement) return fail(statement.error());
  if (auto bound = statement->bind_text(1, sort_key_for_millis(cutoff)); !bound) return bound;
  return statement->run();
}

Result<void> prune_history_by_age(const HistoryStore& store, std::int32_t retention_days) {
  return prune_history_before(store, retention_days, now_unix_ms());
}

// Moves only the word counts, by a signed difference, and stops at zero: 5 words with -8 become 0.
// A day without a row is left without one, and the call still succeeds.
Result<void> adjust_history_word_stats(sqlite::Connection& connection, std::string_view timestamp,
                                       std::int64_t difference) {
  {
    auto totals = connection.prepare(
        "UPDATE history_stats_totals SET total_words = max(0, total_words + ?1) WHERE id = 1");
    if (!totals) return fail(totals.error());
    if (auto bound = totals->bind_int64(1, difference); !bound) return bound;
    if (auto ran = totals->run(); !ran) return ran;
  }
  auto day_key = history_day_key(timestamp);
  if (!day_key) return {};
  auto day = connection.prepare(
      "UPDATE history_stats_days SET words = max(0, words + ?1) WHERE day_key = ?2");
  if (!day) return fail(day.error());
  auto bound = day->bind_all(difference, *day_key);
  if (!bound) return bound;
  return day->run();
}

}  // namespace torvel::history
