/*
 * Opens the user database, brings its schema up to date and builds the keys and ids by which its
 * rows are matched. open_user_data_db makes the folder, opens the connection and hands it to
 * migrate_user_data_db, which asks a process-wide set of migrated files whether the steps can be
 * skipped. That set is shared state and is reached through a lock. The key functions fold
 * normalised text, so spellings that differ only in case or spacing meet in one key.
 */
#include "settings/user_data_db.h"

#include <fmt/format.h>
#include <array>
#include <chrono>
#include <set>

#include "core/file_io.h"
#include "core/guarded.h"
#include "core/sqlite_migrations.h"
#include "core/text.h"

namespace torvel::settings {
namespace {

// Each step creates only what is missing, so it can run over a file that already has its objects.
constexpr std::array<std::string_view, 3> kMigrationSteps = {
    R"sql(
CREATE TABLE IF NOT EXISTS dictionary_entries (
  id TEXT PRIMARY KEY NOT NULL,
  type TEXT NOT NULL CHECK (type IN ('replacement', 'vocabulary')),
  from_text TEXT,
  to_text TEXT,
  word TEXT,
  ai_learned INTEGER NOT NULL DEFAULT 0,
  usage_count INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  CHECK (
    (type = 'replacement' AND from_text IS NOT NULL AND to_text IS NOT NULL AND word IS NULL)
    OR (type = 'vocabulary' AND word IS NOT NULL AND from_text IS NULL AND to_text IS NULL)
  )
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_dictionary_replacement_unique
  ON dictionary_entries (lower(from_text), lower(to_text)) WHERE type = 'replacement';
CREATE UNIQUE INDEX IF NOT EXISTS idx_dictionary_vocabulary_unique
  ON dictionary_entries (lower(word)) WHERE type = 'vocabulary';
CREATE INDEX IF NOT EXISTS idx_dictionary_usage
  ON dictionary_entries (usage_count DESC, updated_at DESC);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS phrase_entries (
  id TEXT PRIMARY KEY NOT NULL,
  phrase TEXT NOT NULL,
  text TEXT NOT NULL,
  usage_count INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_phrase_entries_phrase_unique
  ON phrase_entries (lower(phrase));
CREATE INDEX IF NOT EXISTS idx_phrase_entries_usage
  ON phrase_entries (usage_count DESC, updated_at DESC);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS recipes (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  prompt TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_recipes_name_unique ON recipes (lower(name));
CREATE INDEX IF NOT EXISTS idx_recipes_sort ON recipes (sort_order, lower(name));
)sql",
};

// A new step has to come with a higher kUserDataSchemaVersion, since migrate_user_data_db compares
// the file's version with that constant.
static_assert(kMigrationSteps.size() == kUserDataSchemaVersion);

// The files whose migration succeeded in this process.
Guarded<std::set<std::filesystem::path>>& migration_state() {
  static Guarded<std::set<std::filesystem::path>> state("Torvel DB migration state");
  return state;
}

std::filesystem::path file_identity(const std::filesystem::path& path) {
  // Two routes to one file, such as a symlink and its target, share one record. canonical fails
  // for a file that does not exist; the path as given serves then.
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical;
}

std::string schema_too_new(std::int64_t found, std::int64_t supported) {
  return fmt::format(
      "Torvel DB schema version {} is newer than this version of Torvel supports "
      "({}).",
      found, supported);
}

Result<void> run_pending_steps(sqlite::Connection& connection) {
  static const sqlite::MigrationList steps{
      std::vector<std::string_view>(kMigrationSteps.begin(), kMigrationSteps.end())};
  return sqlite::apply_migrations(connection, steps, schema_too_new);
}

}  // namespace

std::filesystem::path user_data_db_path(const std::filesystem::path& data_folder) {
  return data_folder / "torvel.db";
}

Result<sqlite::Connection> open_user_data_db(const std::filesystem::path& db_path) {
  // A bare file name has no parent folder to create.
  if (auto folder = db_path.parent_path(); !folder.empty()) {
    if (auto made = create_folders(folder, 0700); !made) return fail(made.error());
  }
  auto connection = sqlite::Connection::open(db_path, kUserDataBusyTimeoutMs);
  if (!connection) return connection;
  if (auto migrated = migrate_user_data_db(*connection, db_path); !migrated) {
    return fail(migrated.error());
  }
  return connection;
}

Result<void> migrate_user_data_db(sqlite::Connection& connection,
                                  const std::filesystem::path& db_path) {
  const auto identity = file_identity(db_path);
  // The guard lives until return, so a second thread opening the same file waits for the migration
  // and then finds it recorded.
  auto migrated_files = migration_state().lock();
  if (!migrated_files) return fail(migrated_files.error());
  if ((*migrated_files)->contains(identity)) {
    // A file deleted or replaced while the program runs must not be used unmigrated: one cheap
    // look at its version decides whether the steps have to run again.
    auto version = connection.user_version();
    if (!version) return fail(version.error());
    // A recreated file reports 0, SQLite's initial user_version, and falls through to the steps.
    if (*version == kUserDataSchemaVersion) return {};
  }
  // The file is recorded after success only, so a failed migration is tried again at the next
  // open.
  if (auto migrated = run_pending_steps(connection); !migrated) return migrated;
  (*migrated_files)->insert(identity);
  return {};
}

std::string normalize_id_text(std::string_view text) {
  return collapse_white_space(text);
}

std::string replacement_entry_id(std::string_view from, std::string_view to) {
  // The separator keeps pairs apart: "ab" to "c" and "a" to "bc" would otherwise share a key. The
  // repository matches rows by this text and hashes it into new ids; it is not itself the id of a
  // row.
  return "replacement:" + to_lower(normalize_id_text(from)) + '\x1f' +
         to_lower(normalize_id_text(to));
}

std::string vocabulary_entry_id(std::string_view word) {
  return "vocabulary:" + to_lower(normalize_id_text(word));
}

std::string phrase_entry_key(std::string_view phrase) {
  return to_lower(normalize_id_text(phrase));
}

std::string recipe_entry_key(std::string_view name) {
  return to_lower(normalize_id_text(name));
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  // The bytes must be unsigned: a negative char would widen with its high bits set and change the
  // hash of non-ASCII text.
  for (unsigned char byte : bytes) {
    hash ^= byte;
    // Overflow wraps modulo 2^64, which is defined for unsigned types and part of the algorithm.
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string new_row_id(std::string_view prefix, std::int64_t unix_ms, std::string_view key) {
  // Prefix "dict" at 1000 ms gives "dict-1000-" and 16 zero-padded hex digits. The same key with
  // the same time gives the same id, which the saves use to merge duplicates.
  return fmt::format("{}-{}-{:016x}", prefix, unix_ms, fnv1a_64(key));
}

std::int64_t unix_millis_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

}  // namespace torvel::settings
