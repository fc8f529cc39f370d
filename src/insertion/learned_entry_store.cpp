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
  auto transaction = settings::sqlite::Transaction::begin(*connection, true);
  if (!transaction) return fail(transaction.error());

  const std::int64_t now = settings::unix_millis_now();
  const auto* replacement = std::get_if<ReplacementEntry>(&entry);
  std::string from;
  std::string to;
  std::string word;
  std::string key;
  if (replacement != nullptr) {
    from = settings::normalize_id_text(replacement->from);
    to = settings::normalize_id_text(replacement->to);
    key = settings::replacement_entry_id(from, to);
  } else {
    word = settings::normalize_id_text(std::get<VocabularyEntry>(entry).word);
    key = settings::vocabulary_entry_id(word);
  }

  auto existing = replacement != nullptr
                      ? connection->prepare(
                            "SELECT id FROM dictionary_entries WHERE type = 'replacement' "
                            "AND lower(from_text) = lower(?1) AND lower(to_text) = lower(?2)")
                      : connection->prepare(
                            "SELECT id FROM dictionary_entries WHERE type = 'vocabulary' "
                            "AND lower(word) = lower(?1)");
  if (!existing) return fail(existing.error());
  if (replacement != nullptr) {
    existing->bind(1, std::string_view(from)).bind(2, std::string_view(to));
  } else {
    existing->bind(1, std::string_view(word));
  }
  auto found = existing->step();
  if (!found) return fail(found.error());

  if (*found) {
    auto id = existing->text(0);
    if (!id) return fail(id.error());
    auto touch = connection->prepare(
        "UPDATE dictionary_entries SET ai_learned = 1, updated_at = ?2 WHERE id = ?1");
    if (!touch) return fail(touch.error());
    touch->bind(1, std::string_view(*id)).bind(2, now);
    if (auto ran = touch->run(); !ran) return fail(ran.error());
  } else {
    auto insert = connection->prepare(
        "INSERT INTO dictionary_entries (id, type, from_text, to_text, word, ai_learned, "
        "usage_count, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, 1, ?6, ?6)");
    if (!insert) return fail(insert.error());
    std::string id = settings::new_row_id("dict", now, key);
    insert->bind(1, std::string_view(id))
        .bind(2, std::string_view(replacement != nullptr ? "replacement" : "vocabulary"))
        .bind(3, replacement != nullptr ? std::optional<std::string>(from) : std::nullopt)
        .bind(4, replacement != nullptr ? std::optional<std::string>(to) : std::nullopt)
        .bind(5, replacement != nullptr ? std::nullopt : std::optional<std::string>(word))
        .bind(6, now);
    if (auto ran = insert->run(); !ran) return fail(ran.error());
  }

  auto count = connection->prepare("SELECT COUNT(*) FROM dictionary_entries");
  if (!count) return fail(count.error());
  auto row = count->step();
  if (!row) return fail(row.error());
  auto total = count->integer(0);
  if (!total) return fail(total.error());
  const std::int64_t rows = *total;
  (void)count->reset();
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  return rows;
}

}  // namespace torvel::insertion
