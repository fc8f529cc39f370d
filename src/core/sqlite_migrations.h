#pragma once

// The one schema-migration runner: steps kept in SQLite's user_version, where step n brings the
// schema to version n. The pending steps run in one write transaction (the version is read inside
// it, so two processes never migrate at once); a failure rolls every step back; a file newer than
// the steps is refused untouched.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"

namespace torvel::sqlite {

struct MigrationList {
  // Each step is one batch of SQL statements separated by semicolons.
  std::vector<std::string_view> steps;
};

// The sentence for a file whose version is above what the steps reach.
using NewerSchemaText = std::function<std::string(std::int64_t found, std::int64_t supported)>;

// "Database schema version 9 is newer than this release supports (version 3)."
std::string newer_schema_text(std::int64_t found, std::int64_t supported);

// Brings the file to the last step's version. Failures: "Database migration failed: <reason>",
// "Database migration to version <n> failed: <reason>", or the newer-schema sentence (kind
// Unsupported).
Result<void> apply_migrations(Connection& connection, const MigrationList& migrations,
                              const NewerSchemaText& newer = newer_schema_text);

}  // namespace torvel::sqlite
