#include "insertion/learned_entry_store.h"

#include "settings/user_data_db.h"

namespace torvel::insertion {
namespace {

using settings::ReplacementEntry;
using settings::VocabularyEntry;

// An entry's columns as stored, and its content key.
struct EntryColumns {
  std::string type;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> word;
  std::string key;
};

EntryColumns columns_of(const settings::UserDictionaryEntry& entry) {
  EntryColumns columns;
  if (const auto* replacement = std::get_if<ReplacementEntry>(&entry)) {
    columns.type = "replacement";
    columns.from = settings::normalize_id_text(replacement->from);
    columns.to = settings::normalize_id_text(replacement->to);
    columns.key = settings::replacement_entry_id(*columns.from, *columns.to);
  } else {
    columns.type = "vocabulary";
    columns.word = settings::normalize_id_text(std::get<VocabularyEntry>(entry).word);
    columns.key = settings::vocabulary_entry_id(*columns.word);
  }
  return columns;
}

// The identifier of the row holding the same entry, in any letter case.
Result<std::optional<std::string>> find_row(sqlite::Connection& connection,
                                            const EntryColumns& columns) {
  const bool replacement = columns.type == "replacement";
  auto existing = replacement
                      ? connection.prepare(
                            "SELECT id FROM dictionary_entries WHERE type = 'replacement' "
                            "AND lower(from_text) = lower(?1) AND lower(to_text) = lower(?2)")
                      : connection.prepare(
                            "SELECT id FROM dictionary_entries WHERE type = 'vocabulary' "
                            "AND lower(word) = lower(?1)");
  if (!existing) return fail(existing.error());
  auto bound = replacement ? existing->bind_all(*columns.from, *columns.to)
                           : existing->bind_all(*columns.word);
  if (!bound) return fail(bound.error());
  auto found = existing->step();
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string>();
  auto id = existing->text_column(0);
  if (!id) return fail(id.error());
  return std::optional<std::string>(std::move(*id));
}

// The same entry is there already (saved meanwhile): make it the newest. Its flag stays: a row the
// user made stays theirs.
Result<void> touch_row(sqlite::Connection& connection, const std::string& id, std::int64_t now) {
  auto touch = connection.prepare("UPDATE dictionary_entries SET updated_at = ?2 WHERE id = ?1");
  if (!touch) return fail(touch.error());
  if (auto bound = touch->bind_all(id, now); !bound) return fail(bound.error());
  if (auto ran = touch->run(); !ran) return fail(ran.error());
  return {};
}

Result<void> insert_row(sqlite::Connection& connection, const EntryColumns& columns,
                        std::int64_t now) {
  auto insert = connection.prepare(
      "INSERT INTO dictionary_entries (id, type, from_text, to_text, word, ai_learned, "
      "usage_count, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, 1, ?6, ?6)");
  if (!insert) return fail(insert.error());
  const std::string id = settings::new_row_id("dict", now, columns.key);
  if (auto bound = insert->bind_all(id, columns.type, columns.from, columns.to, columns.word, now);
      !bound) {
    return fail(bound.error());
  }
  if (auto ran = insert->run(); !ran) return fail(ran.error());
  return {};
}

Result<void> rewrite_row(sqlite::Connection& connection, const std::string& id,
                         const EntryColumns& columns, std::int64_t now) {
  auto rewrite = connection.prepare(
      "UPDATE dictionary_entries SET type = ?2, from_text = ?3, to_text = ?4, word = ?5, "
      "updated_at = ?6 WHERE id = ?1");
  if (!rewrite) return fail(rewrite.error());
  if (auto bound = rewrite->bind_all(id, columns.type, columns.from, columns.to, columns.word, now);
      !bound) {
    return fail(bound.error());
  }
  if (auto ran = rewrite->run(); !ran) return fail(ran.error());
  return {};
}

Result<void> delete_row(sqlite::Connection& connection, const std::string& id) {
  auto remove = connection.prepare("DELETE FROM dictionary_entries WHERE id = ?1");
  if (!remove) return fail(remove.error());
  if (auto bound = remove->bind_all(id); !bound) return fail(bound.error());
  if (auto ran = remove->run(); !ran) return fail(ran.error());
  return {};
}

// Removes the row only when the learning made it: a row the user made stays.
Result<bool> delete_learned_row(sqlite::Connection& connection, const std::string& id) {
  auto remove =
      connection.prepare("DELETE FROM dictionary_entries WHERE id = ?1 AND ai_learned = 1");
  if (!remove) return fail(remove.error());
  if (auto bound = remove->bind_all(id); !bound) return fail(bound.error());
  if (auto ran = remove->run(); !ran) return fail(ran.error());
  return connection.changes() > 0;
}

Result<std::int64_t> count_rows(sqlite::Connection& connection) {
  auto count = connection.prepare("SELECT COUNT(*) FROM dictionary_entries");
  if (!count) return fail(count.error());
  auto row = count->step();
  if (!row) return fail(row.error());
  auto total = count->integer_column(0);
  if (!total) return fail(total.error());
  return *total;
}

// Runs `change` inside one IMMEDIATE transaction: the write lock is taken before the look-ups, so
// a second writer (another watch, a settings save, another process) waits instead of
// interleaving. Returns the number of rows after the change.
template <typename Change>
Result<std::int64_t> in_write_transaction(const std::filesystem::path& db_path, Change change) {
  auto connection = settings::open_user_data_db(db_path);
  if (!connection) return fail(connection.error());
  auto transaction = sqlite::Transaction::begin_immediate(*connection);
  if (!transaction) return fail(transaction.error());
  if (auto changed = change(*connection, settings::unix_millis_now()); !changed) {
    return fail(changed.error());
  }
  auto rows = count_rows(*connection);
  if (!rows) return fail(rows.error());
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  return *rows;
}

}  // namespace

Result<std::int64_t> upsert_learned_entry(const std::filesystem::path& db_path,
                                          const settings::UserDictionaryEntry& entry) {
  const EntryColumns columns = columns_of(entry);
  return in_write_transaction(
      db_path, [&](sqlite::Connection& connection, std::int64_t now) -> Result<void> {
        auto existing = find_row(connection, columns);
        if (!existing) return fail(existing.error());
        if (*existing) return touch_row(connection, **existing, now);
        return insert_row(connection, columns, now);
      });
}

Result<std::int64_t> replace_learned_entry(const std::filesystem::path& db_path,
                                           const settings::UserDictionaryEntry& old,
                                           const settings::UserDictionaryEntry& updated) {
  const EntryColumns old_columns = columns_of(old);
  const EntryColumns new_columns = columns_of(updated);
  return in_write_transaction(
      db_path, [&](sqlite::Connection& connection, std::int64_t now) -> Result<void> {
        auto old_row = find_row(connection, old_columns);
        if (!old_row) return fail(old_row.error());
        auto new_row = find_row(connection, new_columns);
        if (!new_row) return fail(new_row.error());
        if (*new_row && *new_row != *old_row) {
          if (auto touched = touch_row(connection, **new_row, now); !touched) return touched;
          return *old_row ? delete_row(connection, **old_row) : Result<void>{};
        }
        if (*old_row) return rewrite_row(connection, **old_row, new_columns, now);
        return insert_row(connection, new_columns, now);
      });
}

Result<bool> take_back_learned_entry(const std::filesystem::path& db_path,
                                     const settings::UserDictionaryEntry& learned,
                                     const std::optional<settings::UserDictionaryEntry>& earlier) {
  const EntryColumns learned_columns = columns_of(learned);
  bool changed = false;
  auto rows = in_write_transaction(
      db_path, [&](sqlite::Connection& connection, std::int64_t now) -> Result<void> {
        auto learned_row = find_row(connection, learned_columns);
        if (!learned_row) return fail(learned_row.error());
        if (!*learned_row) return {};
        if (!earlier) {
          auto deleted = delete_learned_row(connection, **learned_row);
          if (!deleted) return fail(deleted.error());
          changed = *deleted;
          return {};
        }
        const EntryColumns earlier_columns = columns_of(*earlier);
        auto earlier_row = find_row(connection, earlier_columns);
        if (!earlier_row) return fail(earlier_row.error());
        changed = true;
        if (*earlier_row && *earlier_row != *learned_row) {
          return delete_row(connection, **learned_row);
        }
        return rewrite_row(connection, **learned_row, earlier_columns, now);
      });
  if (!rows) return fail(rows.error());
  return changed;
}

}  // namespace torvel::insertion
