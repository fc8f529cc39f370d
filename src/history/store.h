#pragma once

// Where the history lives and how a connection to it is opened. Every operation opens its own
// connection and closes it before returning; the schema work behind an open runs once per
// database file and process, and a file replaced meanwhile is checked again.

#include <filesystem>

#include "core/result.h"
#include "core/sqlite.h"

namespace torvel::history {

struct HistoryStore {
  std::filesystem::path database_path;
  // "history.jsonl" beside the database.
  std::filesystem::path legacy_path;
};

inline constexpr int kHistorySchemaVersion = 5;
inline constexpr int kHistoryBusyTimeoutMs = 5000;
// The one-time work of an open (the legacy import, the statistics back-fill) holds the write lock
// for as long as a big history takes on a slow machine: another process opening the store at the
// same moment waits this long for it, instead of giving up with "database is locked".
inline constexpr int kHistorySchemaBusyTimeoutMs = 15 * 60 * 1000;

HistoryStore history_store_for_path(std::filesystem::path database_path);

// Creates the folder, opens the database and brings its schema and one-time tasks up to date.
Result<sqlite::Connection> open_history_store(const HistoryStore& store);

// The last close of the program's: when no other connection holds the file, the write-ahead log
// is folded back into it and history.db-wal and -shm are removed, so a quit leaves history.db
// alone. Nothing happens without a file; a failure only leaves the log for the next open.
void close_history_store(const HistoryStore& store);

// The schema work of one open: migrations, then the legacy import and the statistics back-fill.
Result<void> migrate_history_store(sqlite::Connection& connection, const HistoryStore& store);

}  // namespace torvel::history
