#pragma once

// An exclusive lock shared with other processes: flock(2) on a file or a folder, held while the
// FileLock lives. Each holder opens its own descriptor, so threads of one process exclude each
// other as well. Waiting has no time limit: holders keep the lock only for short, bounded work; a
// start that must not wait on another process tries it instead.

#include <filesystem>
#include <optional>
#include <utility>

#include "core/result.h"

namespace torvel {

class FileLock {
 public:
  // Waits until the lock on `path` (which must exist) is free and takes it. The error is the
  // operating system's ("... (os error N)").
  static Result<FileLock> acquire(const std::filesystem::path& path);
  // Takes the lock only when it is free now: nothing when another holds it.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  void release();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace torvel
