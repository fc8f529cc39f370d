#pragma once

// torvel.db: the user's dictionary, phrases and recipes. Each operation opens its own connection;
// the schema is brought up to date once per file and process.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"

namespace torvel::settings {

inline constexpr std::int64_t kUserDataSchemaVersion = 3;
inline constexpr int kUserDataBusyTimeoutMs = 5000;

// The data folder joined with "torvel.db".
std::filesystem::path user_data_db_path(const std::filesystem::path& data_folder);

// Creates the folder (private, 0700, when it is new), opens (creating the file when missing, 0600)
// and migrates. A file whose schema is newer than this program's is refused and left untouched.
// A file that has been migrated in this process is still checked for its version on every open,
// so a database deleted or replaced meanwhile is brought up to date again.
Result<sqlite::Connection> open_user_data_db(const std::filesystem::path& db_path);

// Applies the pending steps in one transaction, at most once per file and process.
Result<void> migrate_user_data_db(sqlite::Connection& connection,
                                  const std::filesystem::path& db_path);

// Runs of Unicode white space become one space; none at either end; case untouched.
std::string normalize_id_text(std::string_view text);

// Keys fold with full Unicode lower-casing (final sigma included), not tied to a locale.
// "replacement:" + folded from + U+001F + folded to.
std::string replacement_entry_id(std::string_view from, std::string_view to);
// "vocabulary:" + folded word.
std::string vocabulary_entry_id(std::string_view word);
// The folded normalised phrase or recipe name, without prefix.
std::string phrase_entry_key(std::string_view phrase);
std::string recipe_entry_key(std::string_view name);

// "<prefix>-<millis>-<16 hex digits of FNV-1a 64 over the key>".
std::string new_row_id(std::string_view prefix, std::int64_t unix_ms, std::string_view key);
std::uint64_t fnv1a_64(std::string_view bytes);

// Milliseconds since 1970 from the system clock; 0 before 1970.
std::int64_t unix_millis_now();

}  // namespace torvel::settings
