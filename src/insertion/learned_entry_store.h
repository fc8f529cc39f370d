#pragma once

// Saving one learned entry into torvel.db without rewriting the list: the row is inserted, or the
// row with the same content key is touched (its flag as it was), inside one write transaction.

#include <filesystem>
#include <optional>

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

// Takes back one learning. Without `earlier` (the learning added the entry) the row holding
// `learned` is removed, provided it is a learned row; with it (the learning updated an entry) that
// row gets the texts of `earlier` back, or goes when `earlier` is stored again meanwhile. Nothing
// else is touched. Returns whether a row changed: false when `learned` is no longer stored.
Result<bool> take_back_learned_entry(const std::filesystem::path& db_path,
                                     const settings::UserDictionaryEntry& learned,
                                     const std::optional<settings::UserDictionaryEntry>& earlier);

}  // namespace torvel::insertion
