#pragma once

// Saving one learned entry into torvel.db without rewriting the list: the row is inserted, or the
// row with the same content key is touched, inside one write transaction. A row the user made is
// never changed or removed by a learning, nor by taking one back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "settings/app_settings.h"

namespace torvel::insertion {

// A dictionary row with every column as stored, so that it can be put back exactly.
struct StoredDictionaryRow {
  std::string id;
  std::string type;
  std::optional<std::string> from_text;
  std::optional<std::string> to_text;
  std::optional<std::string> word;
  bool ai_learned = false;
  std::int64_t usage_count = 1;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const StoredDictionaryRow&) const = default;
};

// What saving one learning did: the learned row it left holding the entry (none when a row the
// user made says the same already), and the learned rows it changed or removed, as they were.
struct LearnedRowsChange {
  std::optional<std::string> written_id;
  std::vector<StoredDictionaryRow> before;

  bool operator==(const LearnedRowsChange&) const = default;
};

struct LearnedSave {
  std::int64_t rows = 0;  // dictionary rows after the save
  LearnedRowsChange change;
};

// Inserts the entry as learned, or touches the learned row holding it already. A row the user
// made with the same words stays as it is.
Result<LearnedSave> upsert_learned_entry(const std::filesystem::path& db_path,
                                         const settings::UserDictionaryEntry& entry);

// The learned row of `old` takes the texts of `updated` and becomes the newest; it keeps its
// identifier, creation time and flag. When `updated` is stored already, the row of `old` is
// removed and a learned row holding `updated` becomes the newest; a row the user made holding it
// stays as it is. When `old` is gone meanwhile, `updated` is inserted as learned.
Result<LearnedSave> replace_learned_entry(const std::filesystem::path& db_path,
                                          const settings::UserDictionaryEntry& old,
                                          const settings::UserDictionaryEntry& updated);

// Takes back one learning. With `change` (what its save did) the rows are put back exactly as
// they were, provided the learned row it wrote still holds `learned`; a row stored meanwhile with
// the same words as one to put back is not doubled. Without it, by the texts alone: without
// `earlier` (the learning added the entry) the learned row holding `learned` is removed; with it
// (the learning updated an entry) that row gets the texts of `earlier` back, or goes when
// `earlier` is stored again meanwhile. Rows the user made are never touched. Returns whether a row
// changed: false when the learning's row is no longer stored.
Result<bool> take_back_learned_entry(const std::filesystem::path& db_path,
                                     const settings::UserDictionaryEntry& learned,
                                     const std::optional<settings::UserDictionaryEntry>& earlier,
                                     const std::optional<LearnedRowsChange>& change = std::nullopt);

}  // namespace torvel::insertion
