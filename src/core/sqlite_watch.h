#pragma once

// Telling cheaply whether a database may have changed since a moment, without reading its tables:
// SQLite's data version, which moves with every commit of any other connection (in this process
// or another), and the file's stamp (another inode when a file was put in its place, another size
// or time when something wrote it in place). The watch keeps a read-only connection open for the
// data version; that connection holds the file, so a database put in its place always shows
// another inode. Used by one thread at a time, like every connection.

#include <cstdint>
#include <filesystem>

#include "core/file_stamp.h"
#include "core/result.h"
#include "core/sqlite.h"

namespace torvel::sqlite {

struct DatabaseVersion {
  FileStamp file;
  std::int64_t data_version = 0;

  bool operator==(const DatabaseVersion&) const = default;
};

class DatabaseWatch {
 public:
  // Opens the database at `path` read-only (never creating it). A watch of "no database" when
  // nothing is there; it reports a change as soon as a file appears.
  static Result<DatabaseWatch> open(const std::filesystem::path& path, int busy_timeout_ms);

  DatabaseWatch() = default;

  // The version now. Take it before reading what it guards: a commit after it moves the next one.
  // An error when the path no longer names the file this watch holds (open a new watch then).
  Result<DatabaseVersion> version();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  FileStamp opened_;
  Connection connection_;
};

}  // namespace torvel::sqlite
