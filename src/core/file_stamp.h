#pragma once

// Telling cheaply whether a file may have changed since it was read, without reading it: its
// identity (device and inode), size and times. Torvel replaces its files by renaming a new one
// into place, which always gives another inode while the old one is held open (FileWatch holds
// it); a file written in place shows another size or time, as long as its times were already
// older than the file system's time step when they were taken (younger ones are not trusted).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace torvel {

struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileStamp&) const = default;
  bool same_file(const FileStamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode;
  }
};

// A write within this long of a stamp may leave the times unchanged on a coarse file system (a few
// milliseconds on Linux's own, two seconds on some others).
inline constexpr std::int64_t kFileTimeStepNs = 2'000'000'000;

// What is at `path` now (symbolic links followed); `exists` false when nothing is there. Other
// failures (a folder that may not be searched) are the operating system's errors.
Result<FileStamp> stamp_path(const std::filesystem::path& path);
Result<FileStamp> stamp_descriptor(int fd);

// Whether the stamp's times are more than `step_ns` old, so that a later write in place is bound
// to change them.
bool stamp_is_settled(const FileStamp& stamp, std::int64_t step_ns = kFileTimeStepNs);

// A file's stamp taken when the watch began, with the file held open meanwhile.
class FileWatch {
 public:
  // Opens `path` for reading and stamps it; a watch of "nothing there" when it does not exist.
  // `step_ns` is the file system's time step that the stamp must be older than to be trusted.
  static Result<FileWatch> begin(const std::filesystem::path& path,
                                 std::int64_t step_ns = kFileTimeStepNs);

  FileWatch() = default;
  FileWatch(FileWatch&& other) noexcept;
  FileWatch& operator=(FileWatch&& other) noexcept;
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  ~FileWatch();

  // True only when `path` still names the same file, with the same size and times, and those
  // times were settled when the watch began. Any failure to look counts as a change.
  bool unchanged() const;
  const FileStamp& stamp() const { return stamp_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  FileStamp stamp_;
  bool settled_ = false;
  int fd_ = -1;
};

}  // namespace torvel
