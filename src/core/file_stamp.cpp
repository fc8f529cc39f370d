/*
 * Reduces a file's metadata to a comparable stamp and tells whether a path still leads to the same
 * unchanged file. FileWatch::begin opens the file, stamps that descriptor and notes whether its
 * times were old enough to rely on; unchanged() later stamps the path afresh and compares. A
 * missing file is a valid state with its own stamp.
 */
#include "core/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "core/file_io.h"

namespace torvel {
namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stamp_of(const struct stat& info) {
  return FileStamp{true,
                   info.st_dev,
                   info.st_ino,
                   info.st_size,
                   nanoseconds(info.st_mtim),
                   nanoseconds(info.st_ctim)};
}

}  // namespace

Result<FileStamp> stamp_path(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return FileStamp{};
    return fail(os_error(errno));
  }
  return stamp_of(info);
}

Result<FileStamp> stamp_descriptor(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(os_error(errno));
  return stamp_of(info);
}

// Both times must be older than now minus the step: with a step of 2 s and the clock at 10 s, a
// time of 7 s is settled and one of 9 s is not.
bool stamp_is_settled(const FileStamp& stamp, std::int64_t step_ns) {
  if (!stamp.exists) return true;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t settled_before = nanoseconds(now) - step_ns;
  // A time in the future (a clock set back) is never settled.
  return stamp.modified_ns < settled_before && stamp.changed_ns < settled_before;
}

Result<FileWatch> FileWatch::begin(const std::filesystem::path& path, std::int64_t step_ns) {
  FileWatch watch;
  watch.path_ = path;
  // Non-blocking, so that a FIFO put there cannot hang the open.
  watch.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (watch.fd_ < 0) {
    if (errno != ENOENT) return fail(os_error(errno));
    // With no file there are no times to distrust; the default stamp equals what stamp_path gives
    // for a missing path.
    watch.settled_ = true;
    return watch;
  }
  // Stamping the descriptor, not the path, ties the stamp to the file held open, even if the path
  // is renamed over meanwhile.
  auto stamp = stamp_descriptor(watch.fd_);
  if (!stamp) return fail(stamp.error());
  watch.stamp_ = *stamp;
  watch.settled_ = stamp_is_settled(watch.stamp_, step_ns);
  return watch;
}

FileWatch::FileWatch(FileWatch&& other) noexcept
    : path_(std::move(other.path_)),
      stamp_(other.stamp_),
      settled_(other.settled_),
      fd_(std::exchange(other.fd_, -1)) {}

FileWatch& FileWatch::operator=(FileWatch&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    stamp_ = other.stamp_;
    settled_ = other.settled_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileWatch::unchanged() const {
  if (!settled_ || path_.empty()) return false;
  auto now = stamp_path(path_);
  return now && *now == stamp_;
}

}  // namespace torvel
