/*
 * Brings a database up to the number of steps in the list by running those beyond its stored
 * version, in order, and then storing the new version. Every return before the commit destroys the
 * open transaction, which rolls it back.
 */
#include "core/sqlite_migrations.h"

#include <fmt/format.h>

#include "core/log.h"

namespace torvel::sqlite {

std::string newer_schema_text(std::int64_t found, std::int64_t supported) {
  return fmt::format("Database schema version {} is newer than this release supports (version {}).",
                     found, supported);
}

Result<void> apply_migrations(Connection& connection, const MigrationList& migrations,
                              const NewerSchemaText& newer) {
  const auto target = static_cast<std::int64_t>(migrations.steps.size());
  // An up-to-date file needs no write lock; any other answer is looked at again under it.
  if (auto version = connection.user_version(); version && *version == target) return {};
  auto transaction = Transaction::begin_immediate(connection);
  if (!transaction) {
    return fail(fmt::format("Database migration failed: {}", transaction.error().message));
  }
  // Read again now that the write lock is held: another process may have migrated the file since
  // the first look.
  auto current = connection.user_version();
  if (!current) return fail(fmt::format("Database migration failed: {}", current.error().message));
  if (*current == target) return {};
  if (*current > target || *current < 0)
    return fail(newer(*current, target), ErrorKind::Unsupported);
  // The version is also the index of the next step: at version 1 with three steps, steps[1] and
  // steps[2] run, and the file ends at 3.
  for (auto step = *current; step < target; ++step) {
    if (auto done = connection.execute(migrations.steps[static_cast<std::size_t>(step)]); !done) {
      return fail(fmt::format("Database migration to version {} failed: {}", step + 1,
                              done.error().message));
    }
  }
  if (auto set = connection.execute(fmt::format("PRAGMA user_version = {}", target)); !set) {
    return fail(fmt::format("Database migration failed: {}", set.error().message));
  }
  if (auto committed = transaction->commit(); !committed) {
    return fail(fmt::format("Database migration failed: {}", committed.error().message));
  }
  log_record(LogLevel::Info, kMigrationsTarget,
             fmt::format("database migrated from_version={} to_version={}", *current, target));
  return {};
}

}  // namespace torvel::sqlite
