/*
 * Clears, deletes, corrects, searches and lists history entries in the store. Except for the
 * search, which passes its arguments on to query_history, each command opens a connection of its
 * own for the length of the call. Missing ids or texts are refused before the store is opened. The
 * correction runs several statements that must agree, so it puts them in one transaction; the
 * others need a single statement.
 */
#include "history/commands.h"

#include <fmt/format.h>

#include "core/log.h"
#include "history/queries.h"
#include "history/recording.h"
#include "history/text_rules.h"

namespace torvel::history {

// Clearing a table that is already empty succeeds, unlike deleting one entry that does not exist.
Result<void> delete_history_entries(const HistoryStore& store) {
  auto connection = open_history_store(store);
  if (!connection) return fail(connection.error());
  return connection->execute("DELETE FROM history_entries");
}

Result<void> delete_history_entry(const HistoryStore& store, std::string_view entry_id) {
  std::string_view id = trim(entry_id);
  if (id.empty()) return fail("History entry id is required.", ErrorKind::InvalidInput);
  auto connection = open_history_store(store);
  if (!connection) return fail(connection.error());
  auto statement = connection->prepare("DELETE FROM history_entries WHERE id = ?1");
  if (!statement) return fail(statement.error());
  if (auto bound = statement->bind_text(1, id); !bound) return bound;
  if (auto ran = statement->run(); !ran) return ran;
  // A DELETE that matches no row is no error to SQLite, so the count of changed rows tells whether
  // the id existed. It must be read before another statement changes rows on this connection.
  if (connection->changes() == 0) return fail("History entry was not found.", ErrorKind::NotFound);
  return {};
}

Result<void> correct_history_entry(const HistoryStore& store, std::string_view entry_id,
                                   std::string_view corrected_text) {
  // Stored text and ids hold no NUL (see without_nul).
  const std::string id = without_nul(trim(entry_id));
  // The checks below look at the cleaned values, so a text made up only of NULs is refused as
  // empty.
  const std::string text = without_nul(trim(corrected_text));
  if (id.empty()) return fail("History entry id is required.", ErrorKind::InvalidInput);
  if (text.empty()) return fail("Corrected transcript cannot be empty.", ErrorKind::InvalidInput);
  auto connection = open_history_store(store);
  if (!connection) return fail(connection.error());
  // Takes the write lock before the old text is read, so no other writer can change that text
  // between the read and the update and make the word difference wrong.
  auto transaction = sqlite::Transaction::begin_immediate(*connection);
  if (!transaction) return fail(transaction.error());

  // Read before the UPDATE because the old word count comes from the old text. The block ends the
  // read statement's life before the update is prepared.
  HistoryEntry stored;
  {
    auto read = connection->prepare(
        fmt::format("{} FROM history_entries WHERE id = ?1", kHistoryEntryColumns));
    if (!read) return fail(read.error());
    if (auto bound = read->bind_text(1, id); !bound) return bound;
    auto row = read->step();
    if (!row) return fail(row.error());
    if (!*row) return fail("History entry was not found.", ErrorKind::NotFound);
    auto entry = read_history_row(*read);
    if (!entry) return fail(entry.error());
    stored = std::move(*entry);
  }
  {
    auto update = connection->prepare("UPDATE history_entries SET text = ?1 WHERE id = ?2");
    if (!update) return fail(update.error());
    auto bound = update->bind_all(text, id);
    if (!bound) return bound;
    if (auto ran = update->run(); !ran) return ran;
  }
  // The counts are made signed before subtracting: going from five words to three must give -2,
  // where an unsigned difference would wrap to a huge number.
  const auto delta = static_cast<std::int64_t>(count_history_words(text)) -
                     static_cast<std::int64_t>(count_history_words(stored.text));
  if (delta != 0) {
    // The difference is booked under the entry's own timestamp, not the time of the correction.
    if (auto adjusted = adjust_history_word_stats(*connection, stored.timestamp_utc, delta);
        !adjusted) {
      return adjusted;
    }
  }
  // The returns above leave without committing, so the new text and the moved word counts are
  // stored together or not at all.
  return transaction->commit();
}

Result<std::vector<HistoryEntry>> search_history(const HistoryStore& store,
                                                 const std::optional<std::string>& query,
                                                 const std::optional<std::string>& app_filter,
                                                 std::optional<std::uint64_t> max_history) {
  // Only an absent limit becomes the default; a given 0 is passed on as 0.
  return query_history(store, max_history.value_or(kDefaultSearchLimit), query, app_filter);
}

Result<std::vector<std::string>> list_history_processes(const HistoryStore& store) {
  auto connection = open_history_store(store);
  if (!connection) return fail(connection.error());
  // The WHERE clause drops blank names and also NULL ones, since a comparison with NULL is not
  // true in SQL.
  auto statement = connection->prepare(
      "SELECT DISTINCT process_name\n"
      "  FROM history_entries\n"
      "  WHERE trim(process_name) <> ''\n"
      "  ORDER BY lower(process_name)");
  if (!statement) return fail(statement.error());
  std::vector<std::string> names;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto name = statement->text_column(0);
    // A name that cannot be read costs only its own row, while a failed step above ends the whole
    // listing with an error.
    if (!name) {
      log_diagnostic_info(
          fmt::format("history process row skipped error={}", name.error().message));
      continue;
    }
    names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace torvel::history
