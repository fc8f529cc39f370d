/*
 * Takes an exclusive flock on a freshly opened descriptor and hands it out as a move-only
 * FileLock, so the lock lasts as long as that descriptor. acquire() waits while try_acquire() asks
 * once, and both repeat the call when a signal interrupts it.
 */
#include "core/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.h"

namespace torvel {

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  // Read-only opening works for folders and for files the process may not write.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // close() may overwrite errno, so the reason is saved first.
    const int error = errno;
    ::close(fd);
    return fail(os_error(error));
  }
  return FileLock(fd);
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    // Held by another is an answer, not an error: a successful Result with an empty optional.
    if (error == EWOULDBLOCK) return std::optional<FileLock>();
    return fail(os_error(error));
  }
  return std::optional<FileLock>(FileLock(fd));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
  fd_ = -1;
}

}  // namespace torvel
