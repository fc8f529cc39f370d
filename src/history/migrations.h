#pragma once

// Schema migrations kept in SQLite's user_version: step n brings the schema to version n. The steps
// after the stored version run in one transaction; a newer database is refused untouched.

#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"

namespace torvel::history {

struct MigrationList {
  // Each step is one batch of SQL statements separated by semicolons.
  std::vector<std::string_view> steps;
};

MigrationList history_migrations(std::span<const std::string_view> steps);

// The steps of history.db.
const MigrationList& history_store_migrations();

Result<int> read_user_version(sqlite::Connection& connection);

Result<void> apply_migrations(sqlite::Connection& connection, const MigrationList& migrations);

}  // namespace torvel::history
