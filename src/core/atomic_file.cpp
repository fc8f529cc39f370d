/*
 * Writes and reads whole files through raw descriptors, turning system errors into sentences that
 * carry the path. A write fills a temporary file, sets its mode, syncs and closes it, and only
 * then renames it over the target. A guard object removes the temporary file on each failure
 * before the rename. Reads gather chunks until the end of the file.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/system_error.h"

namespace torvel {
namespace {

std::unexpected<Error> io_failure(std::string_view what, const std::filesystem::path& path,
                                  int error_number) {
  const ErrorKind kind = error_number == ENOENT ? ErrorKind::NotFound : ErrorKind::Io;
  return fail(
      fmt::format("Unable to {} {}: {}", what, path.string(), system_error_text(error_number)),
      kind);
}

// A write may take fewer bytes than asked, so the loop continues from what was taken. A write of
// zero bytes sets EIO, since callers build their error from errno.
bool write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Closes the descriptor and removes the temporary file unless the write was committed.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int close() {
    // The descriptor is forgotten even when close fails, so the destructor can't close a number
    // that may already belong to another file.
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void commit() { committed_ = true; }

 private:
  int fd_;
  std::string path_;
  bool committed_ = false;
};

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The temporary file sits in the target's folder because rename can't cross file systems. For
  // "a/b.json" the pattern is "a/.b.json.tmp-XXXXXX".
  std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return io_failure("write", path, errno);
  TempFile temp(fd, pattern);

  // mkostemp creates the file with mode 0600; fchmod sets the wanted mode regardless of the umask.
  if (::fchmod(temp.fd(), mode) != 0) return io_failure("write", path, errno);
  if (!write_all(temp.fd(), bytes)) return io_failure("write", path, errno);
  // The content must reach the disk before the rename, or a crash could leave the new name on
  // incomplete data.
  if (::fsync(temp.fd()) != 0) return io_failure("write", path, errno);
  if (temp.close() != 0) return io_failure("write", path, errno);
  if (::rename(temp.path().c_str(), path.c_str()) != 0) return io_failure("replace", path, errno);
  // The temporary name is gone after the rename, so the destructor must not unlink it.
  temp.commit();

  // Make the rename itself durable; the new content is already in place, so a folder that
  // refuses fsync (some file systems do) is not a failure of the write.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_failure("read", path, errno);
  std::string content;
  struct stat info {};
  // The size only saves reallocations; reading runs to the real end, so a file that grows or
  // reports size 0 is still read.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int error_number = errno;
      ::close(fd);
      return io_failure("read", path, error_number);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace torvel
