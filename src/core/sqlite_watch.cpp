/*
 * Tells a caller whether a database may have changed, by pairing the file's stamp with SQLite's
 * data_version counter. open stamps the path and keeps a read-only connection; version stamps it
 * again, refuses a replaced file and reads the counter.
 */
#include "core/sqlite_watch.h"

#include <string>

namespace torvel::sqlite {

Result<DatabaseWatch> DatabaseWatch::open(const std::filesystem::path& path, int busy_timeout_ms) {
  DatabaseWatch watch;
  watch.path_ = path;
  auto before = stamp_path(path);
  if (!before) return fail(before.error());
  // A missing file still gives a watch, one that has no connection.
  if (!before->exists) return watch;
  auto connection = Connection::open_read_only(path, busy_timeout_ms);
  if (!connection) return fail(connection.error());
  // The connection must hold the file that was stamped: one put in its place meanwhile could
  // otherwise pass for the old one.
  auto after = stamp_path(path);
  if (!after) return fail(after.error());
  if (!after->same_file(*before)) {
    return fail("The database file was replaced while it was being opened.", ErrorKind::Io);
  }
  watch.opened_ = *before;
  watch.connection_ = std::move(*connection);
  return watch;
}

Result<DatabaseVersion> DatabaseWatch::version() {
  if (path_.empty()) return fail("The database watch was not opened.", ErrorKind::Io);
  auto file = stamp_path(path_);
  if (!file) return fail(file.error());
  if (!file->same_file(opened_)) {
    return fail("The database file was replaced.", ErrorKind::Io);
  }
  if (!opened_.exists) return DatabaseVersion{*file, 0};
  // The counter moves when another connection commits, and its values compare only within one
  // connection, which is why the watch keeps its own open between calls.
  auto statement = connection_.prepare("PRAGMA data_version");
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("PRAGMA data_version returned no row.", ErrorKind::Io);
  auto value = statement->integer_column(0);
  if (!value) return fail(value.error());
  return DatabaseVersion{*file, *value};
}

}  // namespace torvel::sqlite
