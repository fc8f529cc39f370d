#include "history/migrations.h"

#include <fmt/format.h>

#include <array>

#include "core/log.h"

namespace torvel::history {
namespace {

constexpr std::array<std::string_view, 3> kHistorySteps = {
    R"sql(
CREATE TABLE IF NOT EXISTS history_entries (
  id TEXT PRIMARY KEY NOT NULL,
  timestamp_utc TEXT NOT NULL,
  sort_key TEXT NOT NULL,
  process_name TEXT NOT NULL,
  window_title TEXT,
  browser_url TEXT,
  browser_host TEXT,
  text TEXT NOT NULL,
  duration_ms REAL
);
CREATE INDEX IF NOT EXISTS idx_history_entries_sort_key ON history_entries(sort_key DESC);
CREATE INDEX IF NOT EXISTS idx_history_entries_process_name ON history_entries(process_name);
CREATE TABLE IF NOT EXISTS history_metadata (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
);
)sql",
    R"sql(
CREATE TABLE IF NOT EXISTS history_stats_totals (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  total_dictations INTEGER NOT NULL DEFAULT 0,
  total_words INTEGER NOT NULL DEFAULT 0,
  total_duration_ms REAL NOT NULL DEFAULT 0,
  first_dictated_at TEXT,
  last_dictated_at TEXT
);
INSERT OR IGNORE INTO history_stats_totals (id) VALUES (1);
CREATE TABLE IF NOT EXISTS history_stats_days (
  day_key TEXT PRIMARY KEY NOT NULL,
  dictations INTEGER NOT NULL DEFAULT 0,
  words INTEGER NOT NULL DEFAULT 0,
  duration_ms REAL NOT NULL DEFAULT 0
);
)sql",
    "ALTER TABLE history_entries ADD COLUMN raw_text TEXT;",
};

}  // namespace

MigrationList history_migrations(std::span<const std::string_view> steps) {
  return MigrationList{std::vector<std::string_view>(steps.begin(), steps.end())};
}

const MigrationList& history_store_migrations() {
  static const MigrationList list = history_migrations(kHistorySteps);
  return list;
}

Result<int> read_user_version(sqlite::Connection& connection) {
  auto statement = connection.prepare("PRAGMA user_version");
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return 0;
  auto version = statement->integer_column(0);
  if (!version) return fail(version.error());
  return static_cast<int>(*version);
}

Result<void> apply_migrations(sqlite::Connection& connection, const MigrationList& migrations) {
  const auto target = static_cast<int>(migrations.steps.size());
  // The version is read inside a write transaction so that two processes never migrate at once.
  auto transaction = connection.execute("BEGIN IMMEDIATE");
  if (!transaction)
    return fail(fmt::format("Database migration failed: {}", transaction.error().message));
  auto rollback = [&connection] {
    if (connection.in_transaction()) (void)connection.execute("ROLLBACK");
  };
  auto current = read_user_version(connection);
  if (!current) {
    rollback();
    return fail(fmt::format("Database migration failed: {}", current.error().message));
  }
  if (*current == target) {
    rollback();
    return {};
  }
  if (*current > target || *current < 0) {
    rollback();
    return fail(
        fmt::format("Database schema version {} is newer than this release supports (version {}).",
                    *current, target));
  }
  for (int step = *current; step < target; ++step) {
    auto done = connection.execute(migrations.steps[static_cast<std::size_t>(step)]);
    if (!done) {
      rollback();
      return fail(fmt::format("Database migration to version {} failed: {}", step + 1,
                              done.error().message));
    }
  }
  if (auto set = connection.execute(fmt::format("PRAGMA user_version = {}", target)); !set) {
    rollback();
    return fail(fmt::format("Database migration failed: {}", set.error().message));
  }
  if (auto committed = connection.execute("COMMIT"); !committed) {
    rollback();
    return fail(fmt::format("Database migration failed: {}", committed.error().message));
  }
  log_record(LogLevel::Info, kMigrationsTarget,
             fmt::format("database migrated from_version={} to_version={}", *current, target));
  return {};
}

}  // namespace torvel::history
