#pragma once

// Load and save the three user lists kept in torvel.db. A save makes the table equal to the given
// list (filtered, normalised and merged by content key) in one transaction; entries keep their row
// id, creation time and use counter when only their letter case or white space changes.

#include <filesystem>
#include <span>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "settings/app_settings.h"

namespace torvel::settings {

// Newest first: updated_at, then created_at, both descending.
Result<std::vector<UserDictionaryEntry>> load_dictionary_entries(const std::filesystem::path& db);
// By lower(phrase).
Result<std::vector<PhraseEntry>> load_phrases(const std::filesystem::path& db);
// By list position, then lower(name).
Result<std::vector<Recipe>> load_recipes(const std::filesystem::path& db);

Result<void> save_dictionary_entries(const std::filesystem::path& db,
                                     std::span<const UserDictionaryEntry> entries);
Result<void> save_phrases(const std::filesystem::path& db, std::span<const PhraseEntry> phrases);
Result<void> save_recipes(const std::filesystem::path& db, std::span<const Recipe> recipes);

// The same saves on an open connection, inside a transaction the caller holds (so several lists
// can be saved all or nothing).
Result<void> save_dictionary_entries(sqlite::Connection& db,
                                     std::span<const UserDictionaryEntry> entries);
Result<void> save_phrases(sqlite::Connection& db, std::span<const PhraseEntry> phrases);
Result<void> save_recipes(sqlite::Connection& db, std::span<const Recipe> recipes);

// Loads the table; when it is empty and the list from an older settings.json is not, saves that
// list first and loads again.
Result<std::vector<UserDictionaryEntry>> load_dictionary_entries_migrating(
    const std::filesystem::path& db, std::vector<UserDictionaryEntry> from_settings_file);
Result<std::vector<PhraseEntry>> load_phrases_migrating(
    const std::filesystem::path& db, std::vector<PhraseEntry> from_settings_file);
Result<std::vector<Recipe>> load_recipes_migrating(const std::filesystem::path& db,
                                                   std::vector<Recipe> from_settings_file);

// Deletes the newest learned dictionary row (by updated_at, then created_at). Returns whether a
// row was removed.
Result<bool> delete_latest_learned_dictionary_entry(const std::filesystem::path& db);

}  // namespace torvel::settings
