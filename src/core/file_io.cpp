#include "core/file_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "core/system_error.h"
#include "core/time_text.h"

namespace torvel {
namespace {

// Closes on destruction unless closed earlier; close() reports a deferred write error.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // 0, or the errno of a failed close.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// 0, or the errno of the failed write.
int write_bytes(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// 0, or the errno of the failed fsync or close.
int finish(FileDescriptor& fd, Durability durability = Durability::MachineCrash) {
  if (durability == Durability::MachineCrash && ::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

// Which step of a replacement failed, for the sentence that names it.
struct ReplaceFailure {
  bool renaming = false;
  int error_number = 0;
};

// Fills `pattern` (ending in XXXXXX) with a fresh name, created exclusively, and writes the file;
// 0, or the errno of the failed step, with nothing left behind.
int write_unique(std::string& pattern, std::string_view bytes, mode_t mode,
                 Durability durability = Durability::MachineCrash) {
  FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) return errno;
  int error = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
  if (error == 0) error = write_bytes(fd.get(), bytes);
  if (error == 0) error = finish(fd, durability);
  if (error != 0) ::unlink(pattern.c_str());
  return error;
}

// Renames without ever replacing what is at `to`: 0, or the errno (EEXIST when `to` is taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

std::string damaged_stamp() {
  const CivilTime now = utc_civil_time(static_cast<std::int64_t>(now_unix_ms()));
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", now.date.year, now.date.month, now.date.day,
                     now.hour, now.minute, now.second);
}

std::optional<ReplaceFailure> replace(const std::filesystem::path& path, std::string_view bytes,
                                      mode_t mode, Durability durability) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  if (int error = write_unique(temporary, bytes, mode, durability); error != 0) {
    return ReplaceFailure{false, error};
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return ReplaceFailure{true, error};
  }
  // The new content is in place; the folder's fsync only makes the rename itself durable.
  if (durability == Durability::MachineCrash) sync_directory(folder);
  return std::nullopt;
}

}  // namespace

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", system_error_text(error_number), error_number);
}

Error os_error(int error_number) {
  return Error{os_error_text(error_number),
               error_number == ENOENT ? ErrorKind::NotFound : ErrorKind::Io};
}

Result<void> write_all(int fd, std::string_view bytes) {
  if (int error = write_bytes(fd, bytes); error != 0) return fail(os_error(error));
  return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno));
  std::string content;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                              mode_t mode) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(os_error(errno));
  if (int error = write_bytes(fd.get(), bytes); error != 0) return fail(os_error(error));
  if (int error = finish(fd); error != 0) return fail(os_error(error));
  return {};
}

Result<std::filesystem::path> write_unique_file(const std::filesystem::path& prefix,
                                                std::string_view bytes, mode_t mode) {
  std::string path = prefix.string() + "XXXXXX";
  if (int error = write_unique(path, bytes, mode); error != 0) return fail(os_error(error));
  return std::filesystem::path(path);
}

Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                     mode_t mode) {
  if (auto failure = replace(path, bytes, mode, Durability::MachineCrash))
    return fail(os_error(failure->error_number));
  return {};
}

void sync_directory(const std::filesystem::path& folder) {
  FileDescriptor fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

Result<void> create_folders(const std::filesystem::path& folder, mode_t mode) {
  if (folder.empty()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail(os_error(EEXIST));
  }
  if (auto parent = folder.parent_path(); !parent.empty() && parent != folder) {
    if (auto made = create_folders(parent, mode); !made) return made;
  }
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return fail(os_error(errno));
  return {};
}

Result<bool> is_folder(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(os_error(errno));
  return S_ISDIR(info.st_mode);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (!content) {
    return fail(fmt::format("Unable to read {}: {}", path.string(), content.error().message),
                content.error().kind);
  }
  return content;
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode, Durability durability) {
  if (auto failure = replace(path, bytes, mode, durability)) {
    const Error error = os_error(failure->error_number);
    return fail(fmt::format("Unable to {} {}: {}", failure->renaming ? "replace" : "write",
                            path.string(), error.message),
                error.kind);
  }
  return {};
}

Result<std::filesystem::path> set_aside_damaged_file(
    const std::filesystem::path& path, std::initializer_list<std::string_view> companions) {
  const std::string base = path.filename().string() + ".damaged-" + damaged_stamp();
  int error = EEXIST;
  std::filesystem::path target;
  for (int attempt = 1; attempt <= 100 && error == EEXIST; ++attempt) {
    target = path.parent_path() / (attempt == 1 ? base : fmt::format("{}-{}", base, attempt));
    error = rename_no_replace(path, target);
  }
  if (error != 0) {
    return fail(fmt::format("Unable to set aside {}: {}", path.string(), os_error_text(error)),
                os_error(error).kind);
  }
  for (std::string_view suffix : companions) {
    const std::filesystem::path companion = path.string() + std::string(suffix);
    (void)rename_no_replace(companion, target.string() + std::string(suffix));
  }
  sync_directory(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  return target;
}

}  // namespace torvel
