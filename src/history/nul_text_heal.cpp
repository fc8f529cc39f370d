/*
 * Replaces the NUL characters in stored history rows, once per database. The flag is looked up
 * first; if it is not set, one immediate transaction gathers the affected rows into memory,
 * rewrites their text columns, tries each id separately and sets the flag last. An error on the
 * way returns before the commit, so a later call starts over.
 */
#include "history/nul_text_heal.h"

#include <string>
#include <vector>

#include "history/text_rules.h"

namespace torvel::history {
namespace {

// Carries the rowid because the id is itself one of the values that may change.
struct StoredRow {
  std::int64_t rowid = 0;
  std::string id;
  std::string process_name;
  std::optional<std::string> window_title;
  std::optional<std::string> browser_url;
  std::optional<std::string> browser_host;
  std::string text;
  std::optional<std::string> raw_text;
};

// Only the value "1" means done.
Result<bool> healed_already(sqlite::Connection& connection) {
  auto statement = connection.prepare("SELECT value FROM history_metadata WHERE key = ?1");
  if (!statement) return fail(statement.error());
  if (auto bound = statement->bind_text(1, kNulTextHealedFlag); !bound) return fail(bound.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return false;
  auto value = statement->text_column(0);
  // A value that cannot be read as text counts as not healed instead of failing the call.
  return value && *value == "1";
}

// Returns copies, so the SELECT has ended before the caller updates the same table; rows changed
// under a running SELECT may or may not turn up in it again. A NULL column makes its instr() test
// NULL, which selects nothing by itself.
Result<std::vector<StoredRow>> rows_with_nul(sqlite::Connection& connection) {
  // instr() compares bytes, NULs included (unlike replace() and substr()).
  auto statement = connection.prepare(
      "SELECT rowid, id, process_name, window_title, browser_url, browser_host, text, raw_text "
      "FROM history_entries WHERE instr(id, char(0)) > 0 OR instr(process_name, char(0)) > 0 OR "
      "instr(window_title, char(0)) > 0 OR instr(browser_url, char(0)) > 0 OR "
      "instr(browser_host, char(0)) > 0 OR instr(text, char(0)) > 0 OR "
      "instr(raw_text, char(0)) > 0");
  if (!statement) return fail(statement.error());
  std::vector<StoredRow> rows;
  while (true) {
    auto more = statement->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    StoredRow row;
    auto rowid = statement->integer_column(0);
    auto id = statement->text_column(1);
    auto process_name = statement->text_column(2);
    auto window_title = statement->optional_text_column(3);
    auto browser_url = statement->optional_text_column(4);
    auto browser_host = statement->optional_text_column(5);
    auto text = statement->text_column(6);
    auto raw_text = statement->optional_text_column(7);
    if (!rowid || !id || !process_name || !window_title || !browser_url || !browser_host || !text ||
        !raw_text) {
      continue;  // a row of another type is not this heal's to mend
    }
    rows.push_back({*rowid, std::move(*id), std::move(*process_name), std::move(*window_title),
                    std::move(*browser_url), std::move(*browser_host), std::move(*text),
                    std::move(*raw_text)});
  }
  return rows;
}

}  // namespace

Result<void> heal_stored_nul_text(sqlite::Connection& connection) {
  auto healed = healed_already(connection);
  if (!healed) return fail(healed.error());
  if (*healed) return {};
  auto transaction = sqlite::Transaction::begin_immediate(connection);
  if (!transaction) return fail(transaction.error());
  auto rows = rows_with_nul(connection);
  if (!rows) return fail(rows.error());
  for (const auto& row : *rows) {
    // The id stays out of this statement so that a clash over it cannot hold back the other
    // columns. The UPDATE also fires history_search_update, so the connection must have
    // history_search_fold registered.
    auto update = connection.prepare(
        "UPDATE history_entries SET process_name = ?1, window_title = ?2, browser_url = ?3, "
        "browser_host = ?4, text = ?5, raw_text = ?6 WHERE rowid = ?7");
    if (!update) return fail(update.error());
    if (auto bound = update->bind_all(
            without_nul(row.process_name), optional_without_nul(row.window_title),
            optional_without_nul(row.browser_url), optional_without_nul(row.browser_host),
            without_nul(row.text), optional_without_nul(row.raw_text), row.rowid);
        !bound) {
      return bound;
    }
    if (auto ran = update->run(); !ran) return ran;
    if (row.id.find('\0') == std::string::npos) continue;
    // The id is the primary key: if another row already has the healed form, OR IGNORE leaves this
    // row's id alone and the loop goes on, where a plain UPDATE would fail and end the heal.
    auto rename =
        connection.prepare("UPDATE OR IGNORE history_entries SET id = ?1 WHERE rowid = ?2");
    if (!rename) return fail(rename.error());
    if (auto bound = rename->bind_all(without_nul(row.id), row.rowid); !bound) return bound;
    if (auto ran = rename->run(); !ran) return ran;
  }
  auto done =
      connection.prepare("INSERT OR REPLACE INTO history_metadata (key, value) VALUES (?1, '1')");
  if (!done) return fail(done.error());
  if (auto bound = done->bind_text(1, kNulTextHealedFlag); !bound) return bound;
  if (auto ran = done->run(); !ran) return ran;
  return transaction->commit();
}

}  // namespace torvel::history
