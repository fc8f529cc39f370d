#include "history/store.h"

#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/guarded.h"
#include "core/log.h"
#include "history/legacy_import.h"
#include "history/migrations.h"
#include "history/nul_text_heal.h"
#include "history/search_match.h"
#include "history/start_check.h"

namespace torvel::history {
namespace {

// Canonical paths of the databases whose schema work this process has completed.
Guarded<std::set<std::string>>& migrated_databases() {
  static Guarded<std::set<std::string>> state("History migration state");
  return state;
}

std::string database_key(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return path.string();
  return canonical.string();
}

// Readers never hold up a writer in write-ahead-log mode: a search over a long history, however
// long it reads, cannot make the recording of a dictation fail with "database is locked". The mode
// stays with the file. Without it the store still works, only with readers and writers taking
// turns, so a failure is logged, not returned.
void use_write_ahead_log(sqlite::Connection& connection) {
  if (auto switched = connection.execute("PRAGMA journal_mode = WAL"); !switched) {
    log_diagnostic_info(
        fmt::format("history write-ahead log unavailable error={}", switched.error().message));
  }
}

}  // namespace

HistoryStore history_store_for_path(std::filesystem::path database_path) {
  std::filesystem::path parent = database_path.parent_path();
  std::filesystem::path legacy =
      parent.empty() ? std::filesystem::path("history.jsonl") : parent / "history.jsonl";
  return HistoryStore{std::move(database_path), std::move(legacy)};
}

Result<sqlite::Connection> open_history_store(const HistoryStore& store) {
  if (auto checked = wait_for_history_check(); !checked) return fail(checked.error());
  std::filesystem::path folder = store.database_path.parent_path();
  // The data folder holds dictated text: private to the user when it is created here.
  if (auto made = create_folders(folder, 0700); !made) return fail(made.error());
  auto connection = sqlite::Connection::open(store.database_path, kHistoryBusyTimeoutMs);
  if (!connection) return fail(connection.error());
  // The search index's triggers fold the text of every entry written.
  if (auto registered = register_history_search_fold(*connection); !registered) {
    return fail(registered.error());
  }
  if (auto migrated = migrate_history_store(*connection, store); !migrated) {
    connection->close();
    return fail(migrated.error());
  }
  return std::move(*connection);
}

void close_history_store(const HistoryStore& store) {
  if (!wait_for_history_check()) return;
  std::error_code error;
  if (!std::filesystem::is_regular_file(store.database_path, error)) return;
  auto connection = sqlite::Connection::open(store.database_path, kHistoryBusyTimeoutMs);
  if (!connection) return;
  // A read opens the log; the close of the last connection to have it open checkpoints the log
  // and removes it.
  if (auto read = connection->user_version(); !read) {
    log_diagnostic_info(fmt::format("history close at exit failed error={}", read.error().message));
  }
  connection->close();
}

Result<void> migrate_history_store(sqlite::Connection& connection, const HistoryStore& store) {
  const std::string key = database_key(store.database_path);
  auto handled = migrated_databases().lock();
  if (!handled) return fail(handled.error());
  if ((*handled)->contains(key)) {
    // A file deleted or replaced while the program runs must not be used unmigrated: one cheap
    // look at its version decides whether the schema work has to run again.
    auto version = connection.user_version();
    if (!version) return fail(version.error());
    if (*version == kHistorySchemaVersion) return {};
  }
  connection.set_busy_timeout(kHistorySchemaBusyTimeoutMs);
  auto done = [&]() -> Result<void> {
    if (auto migrated = apply_migrations(connection, history_store_migrations()); !migrated) {
      return migrated;
    }
    if (auto healed = heal_stored_nul_text(connection); !healed) return healed;
    if (auto imported = import_legacy_history(connection, store); !imported) return imported;
    return backfill_history_stats(connection);
  }();
  connection.set_busy_timeout(kHistoryBusyTimeoutMs);
  if (!done) return done;
  use_write_ahead_log(connection);
  (*handled)->insert(key);
  return {};
}

}  // namespace torvel::history
