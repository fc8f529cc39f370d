/*
 * Reads, writes and replaces files through POSIX calls and turns a failed call's errno into an
 * Error. Replacing builds on the plain write: the bytes go to a temporary file that is flushed and
 * closed, then renamed over the target, after which the folder is flushed. The descriptor wrapper
 * closes on early returns, and the only shared state is the atomic counter behind the temporary
 * names.
 */
#include "settings/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace torvel::settings {
namespace {

// Owns one descriptor; copying is disabled because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the close's failure (a deferred write error shows up here).
  int close() {
    int result = ::close(fd_);
    // Cleared even when the close failed, so that the destructor cannot close a number the process
    // may have reused.
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

Error io_error(int error_number) {
  return Error{os_error_text(error_number),
               error_number == ENOENT ? ErrorKind::NotFound : ErrorKind::Io};
}

}  // namespace

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(io_error(errno));
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                              mode_t mode) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(io_error(errno));
  size_t written = 0;
  while (written < bytes.size()) {
    // A write may take fewer bytes than asked, so each pass continues at the offset reached.
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error(errno));
    }
    written += static_cast<size_t>(n);
  }
  // Flushed before any rename by the caller, so that a crash does not leave the final name on
  // incomplete contents.
  if (::fsync(fd.get()) != 0) return fail(io_error(errno));
  if (int error = fd.close(); error != 0) return fail(io_error(error));
  return {};
}

void sync_directory(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd.get() >= 0) ::fsync(fd.get());
}

Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                     mode_t mode) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = path;
  // Staying in the same folder keeps the rename within one file system; "a.json" gives, say,
  // "a.json.4242.0.tmp".
  temporary += fmt::format(".{}.{}.tmp", ::getpid(), counter.fetch_add(1));
  if (auto written = write_whole_file(temporary, bytes, mode); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    int error = errno;
    ::unlink(temporary.c_str());
    return fail(io_error(error));
  }
  sync_directory(path.parent_path());
  return {};
}

Result<void> create_folders(const std::filesystem::path& folder, mode_t mode) {
  if (folder.empty()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail(io_error(EEXIST));
  }
  // The root is its own parent, which ends the recursion.
  if (auto parent = folder.parent_path(); !parent.empty() && parent != folder) {
    if (auto made = create_folders(parent, mode); !made) return made;
  }
  // EEXIST passes because another process may have made the folder since the stat; for "a/b/" the
  // parent step has already made "a/b".
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return fail(io_error(errno));
  return {};
}

Result<bool> is_folder(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(io_error(errno));
  return S_ISDIR(info.st_mode);
}

}  // namespace torvel::settings
