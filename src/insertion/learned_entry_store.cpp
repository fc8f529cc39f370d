/*
 * Keeps the dictionary rows that learning creates, and can take a single learning back. An entry
 * is first turned into normalised columns and a content key; look-ups then compare the columns,
 * and undoing compares the key. Each public call runs its look-ups and writes in one write
 * transaction. A save also returns the identifier of the learned row it left and copies of the
 * learned rows it altered, which the caller can hand back later for an exact undo. Learning
 * updates and deletes only rows whose ai_learned is set.
 */
#include "insertion/learned_entry_store.h"

#include <fmt/format.h>

#include "settings/user_data_db.h"

namespace torvel::insertion {
namespace {

using settings::ReplacementEntry;
using settings::VocabularyEntry;

// An entry's columns as stored, and its content key.
struct EntryColumns {
  // The type decides which texts are set: from and to for "replacement", word for "vocabulary".
  // find_row dereferences them by type without a further test, so a new type needs a branch there
  // as well as in columns_of.
  std::string type;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> word;
  std::string key;
};

// The key is built from the normalised texts, the same ones that are stored. An entry and a row
// read back from the table can therefore be compared by key.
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

// row_of reads these by position and put_back_row binds its values in the same order, so a change
// to this list has to be made in all three places.
constexpr std::string_view kRowColumns =
    "id, type, from_text, to_text, word, ai_learned, usage_count, created_at, updated_at";

Result<StoredDictionaryRow> row_of(const sqlite::Statement& statement) {
  // All columns are read first and checked afterwards; the first failure in the order of the
  // checks is the one returned. The three texts are optional because a row fills only those of its
  // type.
  auto id = statement.text_column(0);
  auto type = statement.text_column(1);
  auto from = statement.optional_text_column(2);
  auto to = statement.optional_text_column(3);
  auto word = statement.optional_text_column(4);
  auto ai_learned = statement.integer_column(5);
  auto usage_count = statement.integer_column(6);
  auto created_at = statement.integer_column(7);
  auto updated_at = statement.integer_column(8);
  if (!id) return fail(id.error());
  if (!type) return fail(type.error());
  if (!from) return fail(from.error());
  if (!to) return fail(to.error());
  if (!word) return fail(word.error());
  for (const auto* number : {&ai_learned, &usage_count, &created_at, &updated_at}) {
    if (!*number) return fail(number->error());
  }
  return StoredDictionaryRow{std::move(*id), std::move(*type), std::move(*from),
                             std::move(*to), std::move(*word), *ai_learned != 0,
                             *usage_count,   *created_at,      *updated_at};
}

// The first row the statement gives, if any.
Result<std::optional<StoredDictionaryRow>> first_row(sqlite::Statement& statement) {
  // Three outcomes stay apart: a failed step is an error, no row is an empty optional, and a row
  // that cannot be read is an error again.
  auto found = statement.step();
  if (!found) return fail(found.error());
  if (!*found) return std::optional<StoredDictionaryRow>();
  auto row = row_of(statement);
  if (!row) return fail(row.error());
  return std::optional<StoredDictionaryRow>(std::move(*row));
}

// The row holding the same entry, in any letter case (the unique indexes allow one).
Result<std::optional<StoredDictionaryRow>> find_row(sqlite::Connection& connection,
                                                    const EntryColumns& columns) {
  // The type is part of the condition, so a vocabulary word never matches a replacement that
  // contains the same text. The number of bound values follows the same choice: two for a
  // replacement, one for a word.
  const bool replacement = columns.type == "replacement";
  auto existing = connection.prepare(
      replacement ? fmt::format("SELECT {} FROM dictionary_entries WHERE type = 'replacement' "
                                "AND lower(from_text) = lower(?1) AND lower(to_text) = lower(?2)",
                                kRowColumns)
                  : fmt::format("SELECT {} FROM dictionary_entries WHERE type = 'vocabulary' "
                                "AND lower(word) = lower(?1)",
                                kRowColumns));
  if (!existing) return fail(existing.error());
  auto bound = replacement ? existing->bind_all(*columns.from, *columns.to)
                           : existing->bind_all(*columns.word);
  if (!bound) return fail(bound.error());
  return first_row(*existing);
}

// The learned row holding the entry; a row the user made with the same words is not one.
Result<std::optional<StoredDictionaryRow>> find_learned_row(sqlite::Connection& connection,
                                                            const EntryColumns& columns) {
  auto row = find_row(connection, columns);
  // A failed look-up skips this test and is returned as it is. Only a row that was found and is
  // not learned becomes "none".
  if (row && *row && !(*row)->ai_learned) return std::optional<StoredDictionaryRow>();
  return row;
}

Result<std::optional<StoredDictionaryRow>> row_with_id(sqlite::Connection& connection,
                                                       const std::string& id) {
  auto select = connection.prepare(
      fmt::format("SELECT {} FROM dictionary_entries WHERE id = ?1", kRowColumns));
  if (!select) return fail(select.error());
  if (auto bound = select->bind_all(id); !bound) return fail(bound.error());
  return first_row(*select);
}

// Goes back through the entry form so that a stored row gets its key in the same way as a new
// entry. A missing text counts as empty. The flag passed as true does not matter here, since
// columns_of reads only the texts.
EntryColumns columns_of(const StoredDictionaryRow& row) {
  if (row.type == "replacement") {
    return columns_of(ReplacementEntry{row.from_text.value_or(""), row.to_text.value_or(""), true});
  }
  return columns_of(VocabularyEntry{row.word.value_or(""), true});
}

// A learned row holds the entry already (saved meanwhile): it becomes the newest, the one the
// change then names.
Result<void> touch_learned_row(sqlite::Connection& connection, const StoredDictionaryRow& row,
                               std::int64_t now, LearnedRowsChange& change) {
  change.written_id = row.id;
  // The copy is taken before the update, so it carries the earlier updated_at, which an undo
  // restores.
  change.before.push_back(row);
  auto touch = connection.prepare(
      "UPDATE dictionary_entries SET updated_at = ?2 WHERE id = ?1 AND ai_learned = 1");
  if (!touch) return fail(touch.error());
  if (auto bound = touch->bind_all(row.id, now); !bound) return fail(bound.error());
  if (auto ran = touch->run(); !ran) return fail(ran.error());
  return {};
}

// Inserts the entry as a learned row, the one the change then names.
Result<void> insert_row(sqlite::Connection& connection, const EntryColumns& columns,
                        std::int64_t now, LearnedRowsChange& change) {
  // ?6 is used twice, so a new row has equal creation and update times. The row is marked as
  // learned and starts with a usage count of 1.
  auto insert = connection.prepare(
      "INSERT INTO dictionary_entries (id, type, from_text, to_text, word, ai_learned, "
      "usage_count, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, 1, ?6, ?6)");
  if (!insert) return fail(insert.error());
  std::string id = settings::new_row_id("dict", now, columns.key);
  if (auto bound = insert->bind_all(id, columns.type, columns.from, columns.to, columns.word, now);
      !bound) {
    return fail(bound.error());
  }
  if (auto ran = insert->run(); !ran) return fail(ran.error());
  // Set only after the insert has run, as the undo looks the row up by this identifier.
  change.written_id = std::move(id);
  return {};
}

// Identifier, creation time and usage count are left alone. Type and all three text columns are
// written together, so a row that turns from a word into a replacement takes on the new columns as
// a whole.
Result<void> rewrite_row(sqlite::Connection& connection, const std::string& id,
                         const EntryColumns& columns, std::int64_t now) {
  auto rewrite = connection.prepare(
      "UPDATE dictionary_entries SET type = ?2, from_text = ?3, to_text = ?4, word = ?5, "
      "updated_at = ?6 WHERE id = ?1 AND ai_learned = 1");
  if (!rewrite) return fail(rewrite.error());
  if (auto bound = rewrite->bind_all(id, columns.type, columns.from, columns.to, columns.word, now);
      !bound) {
    return fail(bound.error());
  }
  if (auto ran = rewrite->run(); !ran) return fail(ran.error());
  return {};
}

// Removes the row only when a learning made it: a row the user made stays.
Result<bool> delete_learned_row(sqlite::Connection& connection, const std::string& id) {
  auto remove =
      connection.prepare("DELETE FROM dictionary_entries WHERE id = ?1 AND ai_learned = 1");
  if (!remove) return fail(remove.error());
  if (auto bound = remove->bind_all(id); !bound) return fail(bound.error());
  if (auto ran = remove->run(); !ran) return fail(ran.error());
  // False means that no learned row had this identifier: it was gone, or it belongs to the user.
  return connection.changes() > 0;
}

// Puts a learned row back with every column as it was.
Result<void> put_back_row(sqlite::Connection& connection, const StoredDictionaryRow& row) {
  // A plain insert with the old identifier, which requires that neither the identifier nor the
  // words are in the table. undo_save checks both before it calls this.
  auto insert = connection.prepare(
      fmt::format("INSERT INTO dictionary_entries ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                  kRowColumns));
  if (!insert) return fail(insert.error());
  if (auto bound =
          insert->bind_all(row.id, row.type, row.from_text, row.to_text, row.word, row.ai_learned,
                           row.usage_count, row.created_at, row.updated_at);
      !bound) {
    return fail(bound.error());
  }
  if (auto ran = insert->run(); !ran) return fail(ran.error());
  return {};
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
  // Declared after the connection, so it is destroyed first on every way out. Each failure below
  // returns before commit() is reached.
  auto transaction = sqlite::Transaction::begin_immediate(*connection);
  if (!transaction) return fail(transaction.error());
  // The time is taken once the write lock is held. A writer that had to wait thus gets the time at
  // which it really writes, and one change uses a single time throughout.
  if (auto changed = change(*connection, settings::unix_millis_now()); !changed) {
    return fail(changed.error());
  }
  // Counted inside the transaction, so the number includes this change and no other writer's. A
  // failed count also keeps the change from being committed.
  auto rows = count_rows(*connection);
  if (!rows) return fail(rows.error());
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  return *rows;
}

// Runs one learning's `save` in a write transaction; the rows after it, and what it changed.
template <typename Save>
Result<LearnedSave> save_learning(const std::filesystem::path& db_path, Save save) {
  LearnedRowsChange change;
  auto rows = in_write_transaction(
      db_path, [&](sqlite::Connection& connection, std::int64_t now) -> Result<void> {
        // Starts from an empty record, and the record is handed out only after the transaction has
        // committed, so it never describes a save that failed.
        change = {};
        return save(connection, now, change);
      });
  if (!rows) return fail(rows.error());
  return LearnedSave{*rows, std::move(change)};
}

}  // namespace

Result<LearnedSave> upsert_learned_entry(const std::filesystem::path& db_path,
                                         const settings::UserDictionaryEntry& entry) {
  const EntryColumns columns = columns_of(entry);
  return save_learning(db_path,
                       [&](sqlite::Connection& connection, std::int64_t now,
                           LearnedRowsChange& change) -> Result<void> {
                         auto existing = find_row(connection, columns);
                         if (!existing) return fail(existing.error());
                         if (!*existing) return insert_row(connection, columns, now, change);
                         // The user's own row says it already: it stays as it is.
                         if (!(*existing)->ai_learned) return {};
                         return touch_learned_row(connection, **existing, now, change);
                       });
}

Result<LearnedSave> replace_learned_entry(const std::filesystem::path& db_path,
                                          const settings::UserDictionaryEntry& old,
                                          const settings::UserDictionaryEntry& updated) {
  const EntryColumns old_columns = columns_of(old);
  const EntryColumns new_columns = columns_of(updated);
  return save_learning(
      db_path,
      [&](sqlite::Connection& connection, std::int64_t now,
          LearnedRowsChange& change) -> Result<void> {
        auto old_row = find_learned_row(connection, old_columns);
        if (!old_row) return fail(old_row.error());
        auto new_row = find_row(connection, new_columns);
        if (!new_row) return fail(new_row.error());
        // True when another row than the old one holds the new texts. If the texts differ only in
        // letter case, both look-ups can find the same row; that is no conflict, and the row is
        // rewritten below.
        if (*new_row && !(*old_row && (*old_row)->id == (*new_row)->id)) {
          // A learned row says it already: it becomes the newest. A row the user made stays as it
          // is; the learned row gives way to it all the same.
          if ((*new_row)->ai_learned) {
            if (auto touched = touch_learned_row(connection, **new_row, now, change); !touched)
              return touched;
          }
          // The old row cannot take the new texts, as another row has them, so it is removed. With
          // both rows learned, `before` now holds the new row and then the old one, and written_id
          // names the new row. With a row of the user's, it holds the old one alone and written_id
          // stays empty.
          if (!*old_row) return {};
          change.before.push_back(**old_row);
          auto deleted = delete_learned_row(connection, (*old_row)->id);
          if (!deleted) return fail(deleted.error());
          return {};
        }
        if (!*old_row) return insert_row(connection, new_columns, now, change);
        // The row keeps its identifier, so written_id and the copy in `before` name the same one.
        // undo_save relies on deleting the row first and then inserting the copy.
        change.written_id = (*old_row)->id;
        change.before.push_back(**old_row);
        return rewrite_row(connection, (*old_row)->id, new_columns, now);
      });
}

namespace {

// Puts back the rows a learning's save changed, provided the row it wrote still holds what it
// learned. Returns whether a row changed.
Result<bool> undo_save(sqlite::Connection& connection, const EntryColumns& learned,
                       const LearnedRowsChange& change) {
  bool changed = false;
  // Without a written_id the save left no learned row behind, so there is nothing to compare and
  // only the rows in `before` are looked at.
  if (change.written_id) {
    auto written = row_with_id(connection, *change.written_id);
    if (!written) return fail(written.error());
    // Edited or removed meanwhile: the user's later word stands.
    if (!*written || !(*written)->ai_learned || columns_of(**written).key != learned.key) {
      return false;
    }
    // Has to come before the loop. After a touch or a rewrite the copy in `before` has this same
    // identifier, and the loop would skip it as already stored if the row were still there.
    auto deleted = delete_learned_row(connection, *change.written_id);
    if (!deleted) return fail(deleted.error());
    changed = *deleted;
  }
  for (const auto& row : change.before) {
    // Stored again meanwhile, by the same words or the same identifier: not doubled.
    auto same_words = find_row(connection, columns_of(row));
    if (!same_words) return fail(same_words.error());
    auto same_id = row_with_id(connection, row.id);
    if (!same_id) return fail(same_id.error());
    // Either match is enough to skip the row: the words may have been stored under a new
    // identifier, or the identifier may now hold other words. Skipping one row does not stop the
    // rest.
    if (*same_words || *same_id) continue;
    if (auto put = put_back_row(connection, row); !put) return fail(put.error());
    changed = true;
  }
  return changed;
}

// Takes back by the texts alone, touching learned rows only.
Result<bool> undo_by_texts(sqlite::Connection& connection, const EntryColumns& learned,
                           const std::optional<settings::UserDictionaryEntry>& earlier,
                           std::int64_t now) {
  auto learned_row = find_learned_row(connection, learned);
  if (!learned_row) return fail(learned_row.error());
  // Nothing learned holds these texts any more, or the user has made the row their own, so nothing
  // is taken back.
  if (!*learned_row) return false;
  if (earlier) {
    const EntryColumns earlier_columns = columns_of(*earlier);
    auto earlier_row = find_row(connection, earlier_columns);
    if (!earlier_row) return fail(earlier_row.error());
    // The earlier texts are free, or the row found is the learned row itself because the two
    // differ only in letter case. In both cases the row can be rewritten without a clash;
    // otherwise it falls through to the delete below.
    if (!*earlier_row || (*earlier_row)->id == (*learned_row)->id) {
      if (auto rewritten = rewrite_row(connection, (*learned_row)->id, earlier_columns, now);
          !rewritten) {
        return fail(rewritten.error());
      }
      return true;
    }
  }
  return delete_learned_row(connection, (*learned_row)->id);
}

}  // namespace

Result<bool> take_back_learned_entry(const std::filesystem::path& db_path,
                                     const settings::UserDictionaryEntry& learned,
                                     const std::optional<settings::UserDictionaryEntry>& earlier,
                                     const std::optional<LearnedRowsChange>& change) {
  const EntryColumns learned_columns = columns_of(learned);
  bool changed = false;
  auto rows = in_write_transaction(
      db_path, [&](sqlite::Connection& connection, std::int64_t now) -> Result<void> {
        // With a change at hand `earlier` is not used, since the copies in the change already hold
        // the earlier texts. An undo that finds nothing to do is a success with `changed` left
        // false, not an error.
        auto undone = change ? undo_save(connection, learned_columns, *change)
                             : undo_by_texts(connection, learned_columns, earlier, now);
        if (!undone) return fail(undone.error());
        changed = *undone;
        return {};
      });
  if (!rows) return fail(rows.error());
  return changed;
}

}  // namespace torvel::insertion
