#pragma once

// Saving one learned entry into torvel.db without rewriting the list: the row is inserted, or the
// row with the same content key is marked learned and touched, inside one write transaction.

#include <filesystem>

#include "core/result.h"
#include "settings/app_settings.h"

namespace torvel::insertion {

// Returns the number of dictionary rows after the save.
Result<std::int64_t> upsert_learned_entry(const std::filesystem::path& db_path,
                                          const settings::UserDictionaryEntry& entry);

// The row of `old` takes the texts of `updated` and becomes the newest; it keeps its identifier,
// creation time and learned flag. When `updated` is stored already, that row becomes the newest,
// flag unchanged, and the row of `old` is removed; when `old` is gone meanwhile, `updated` is
// inserted as learned. Returns the
// number of dictionary rows after the save.
Result<std::int64_t> replace_learned_entry(const std::filesystem::path& db_path,
                                           const settings::UserDictionaryEntry& old,
                                           const settings::UserDictionaryEntry& updated);

}  // namespace torvel::insertion
