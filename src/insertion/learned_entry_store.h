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

}  // namespace torvel::insertion
