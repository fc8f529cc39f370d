#include "insertion/learned_entry_store.h"

#include "settings/user_data_db.h"

namespace torvel::insertion {

using settings::ReplacementEntry;
using settings::VocabularyEntry;

Result<std::int64_t> upsert_learned_entry(const std::filesystem::path& db_path,
                                          const settings::UserDictionaryEntry& entry) {
  auto connection = settings::open_user_data_db(db_path);
  if (!connection) return fail(connection.error());
  // IMMEDIATE: the write lock is taken before the look-up, so a second writer (another watch,
  // a settings save, another process) waits instead of interleaving.
  auto transaction = sqlite::Transaction::begin_immediate(*connection);
  if (!transaction) return fail(transaction.error());

  const std::int64_t now = settings::unix_millis_now();
  const auto* replacement = std::get_if<ReplacementEntry>(&entry);
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> word;
  std::string key;
  if (replacement != nullptr) {
    from = settings::normalize_id_text(replacement->from);
    to = settings::normalize_id_text(replacement->to);
    key = settings::replacement_entry_id(*from, *to);
  } else {
    word = settings::normalize_id_text(std::get<VocabularyEntry>(entry).word);
    key = settings::vocabulary_entry_id(*word);
  }

  std::optional<std::string> existing_id;
  {
    auto existing = replacement != nullptr
                        ? connection->prepare(
                              "SELECT id FROM dictionary_entries WHERE type = 'replacement' "
                              "AND lower(from_text) = lower(?1) AND lower(to_text) = lower(?2)")
                        : connection->prepare(
                              "SELECT id FROM dictionary_entries WHERE type = 'vocabulary' "
                              "AND lower(word) = lower(?1)");
    if (!existing) return fail(existing.error());
    auto bound =
        replacement != nullptr ? existing->bind_all(*from, *to) : existing->bind_all(*word);
    if (!bound) return fail(bound.error());
    auto found = existing->step();
    if (!found) return fail(found.error());
    if (*found) {
      auto id = existing->text_column(0);
      if (!id) return fail(id.error());
      existing_id = std::move(*id);
    }
  }

  if (existing_id) {
    // The same entry is there already (saved meanwhile): mark it learned and newest.
    auto touch = connection->prepare(
        "UPDATE dictionary_entries SET ai_learned = 1, updated_at = ?2 WHERE id = ?1");
    if (!touch) return fail(touch.error());
    if (auto bound = touch->bind_all(*existing_id, now); !bound) return fail(bound.error());
    if (auto ran = touch->run(); !ran) return fail(ran.error());
  } else {
    auto insert = connection->prepare(
        "INSERT INTO dictionary_entries (id, type, from_text, to_text, word, ai_learned, "
        "usage_count, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, 1, ?6, ?6)");
    if (!insert) return fail(insert.error());
    const std::string id = settings::new_row_id("dict", now, key);
    const std::string type = replacement != nullptr ? "replacement" : "vocabulary";
    if (auto bound = insert->bind_all(id, type, from, to, word, now); !bound) {
      return fail(bound.error());
    }
    if (auto ran = insert->run(); !ran) return fail(ran.error());
  }

  std::int64_t rows = 0;
  {
    auto count = connection->prepare("SELECT COUNT(*) FROM dictionary_entries");
    if (!count) return fail(count.error());
    auto row = count->step();
    if (!row) return fail(row.error());
    auto total = count->integer_column(0);
    if (!total) return fail(total.error());
    rows = *total;
  }
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  return rows;
}

}  // namespace torvel::insertion
