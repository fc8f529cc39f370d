/*
 * Reads, writes, replaces and sets aside files through POSIX descriptors, and reports failures as
 * Results. The internal write and rename helpers pass plain errno numbers, which the public
 * functions turn into an Error, some adding a sentence that names the path. Opening a file by its
 * name for reading or overwriting goes through open_regular_file, which refuses folders, devices
 * and FIFOs. Replacement follows a fixed order: write a temporary file beside the target, sync it,
 * rename it over the target, then sync the folder. A crash or an error on the way thus leaves the
 * old content or the new under the name, not a mixture.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "core/system_error.h"
#include "core/time_text.h"

namespace torvel {
namespace {

// Closes on destruction unless closed earlier; close() reports a deferred write error.
class FileDescriptor {
 public:
  // Takes ownership of the descriptor. A negative value from a failed open may be stored too: the
  // destructor then does nothing, and errno is still that of the open.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  // The result of this close is lost, so paths that have written data call close() themselves, and
  // only early returns rely on the destructor.
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor to the caller, who must close it from then on.
  int release() { return std::exchange(fd_, -1); }
  // 0, or the errno of a failed close.
  int close() {
    const int result = ::close(fd_);
    // Forgotten even when the close failed: Linux has freed the number by then, and a second close
    // could hit a descriptor another thread has just opened.
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// 0, or the errno of the failed write.
int write_bytes(int fd, std::string_view bytes) {
  // write() may take only part of the bytes, so the loop goes on from where it stopped. An
  // interrupted call is repeated, and a write of nothing becomes EIO, as it would otherwise loop
  // for ever. Empty input succeeds without a call.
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
  // The sync has to come before the close, while there is still a descriptor. If it fails, the
  // caller's FileDescriptor closes the file on destruction.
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
  // mkostemp writes the chosen name into `pattern` itself, which is how callers learn it.
  FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) return errno;
  // mkostemp creates the file for its owner only; fchmod then sets exactly `mode`, which the umask
  // does not reduce. It runs before any content is written.
  int error = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
  if (error == 0) error = write_bytes(fd.get(), bytes);
  if (error == 0) error = finish(fd, durability);
  if (error != 0) ::unlink(pattern.c_str());
  return error;
}

// Renames without ever replacing what is at `to`: 0, or the errno (EEXIST when `to` is taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two errors say that the call or its flag is not supported; others, EEXIST among
  // them, are the real answer.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Current UTC time as eight digits, a hyphen and six digits. The zero padding makes names sort by
// time.
std::string damaged_stamp() {
  const CivilTime now = utc_civil_time(static_cast<std::int64_t>(now_unix_ms()));
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", now.date.year, now.date.month, now.date.day,
                     now.hour, now.minute, now.second);
}

std::optional<ReplaceFailure> replace(const std::filesystem::path& path, std::string_view bytes,
                                      mode_t mode, Durability durability) {
  // A bare file name has no parent path, and its folder is the current one.
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The temporary file shares the target's folder because a rename cannot cross file systems. For
  // "/data/a.json" the pattern is "/data/.a.json.tmp-XXXXXX".
  std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  if (int error = write_unique(temporary, bytes, mode, durability); error != 0) {
    return ReplaceFailure{false, error};
  }
  // Whoever opens the path sees either the old file or the complete new one. If the path is a
  // symbolic link, the link itself is replaced, not the file it points to.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved first, because the unlink may change errno.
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

// Only ENOENT becomes NotFound; the other numbers share the kind Io and differ in their message,
// which read_regular_file compares.
Error os_error(int error_number) {
  return Error{os_error_text(error_number),
               error_number == ENOENT ? ErrorKind::NotFound : ErrorKind::Io};
}

// The descriptor stays open and remains the caller's. After an error, part of the bytes may
// already be written.
Result<void> write_all(int fd, std::string_view bytes) {
  if (int error = write_bytes(fd, bytes); error != 0) return fail(os_error(error));
  return {};
}

// The caller owns the returned descriptor. A symbolic link is followed unless `flags` has
// O_NOFOLLOW, and `mode` matters only when O_CREAT makes a new file.
Result<int> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
  // Looked at before the open, so that no device is opened at all, and again after it, since
  // the name may have been pointed elsewhere in between. O_NONBLOCK keeps a FIFO put there in
  // between from holding the open until a peer comes.
  struct stat named {};
  // With O_NOFOLLOW the link itself has to be examined, as the open would refuse it; otherwise its
  // target counts.
  const int stat_result =
      (flags & O_NOFOLLOW) != 0 ? ::lstat(path.c_str(), &named) : ::stat(path.c_str(), &named);
  if (stat_result == 0 && !S_ISREG(named.st_mode)) {
    if (S_ISLNK(named.st_mode)) return fail(os_error(ELOOP));
    if (S_ISDIR(named.st_mode)) return fail(os_error(EISDIR));
    return fail(std::string(kNotARegularFile), ErrorKind::Io);
  }
  // A missing file is acceptable only when the open is going to create it.
  if (stat_result != 0 && (errno != ENOENT || (flags & O_CREAT) == 0)) return fail(os_error(errno));
  FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode));
  if (fd.get() < 0) {
    // ENXIO is what a non-blocking open for writing gives on a FIFO without a reader, so it gets
    // the same answer as other special files.
    if (errno == ENXIO) return fail(std::string(kNotARegularFile), ErrorKind::Io);
    return fail(os_error(errno));
  }
  struct stat opened {};
  // Asks about the descriptor rather than the name, so the answer holds for what was really
  // opened.
  if (::fstat(fd.get(), &opened) != 0) return fail(os_error(errno));
  if (S_ISDIR(opened.st_mode)) return fail(os_error(EISDIR));
  if (!S_ISREG(opened.st_mode)) return fail(std::string(kNotARegularFile), ErrorKind::Io);
  // O_NONBLOCK was added only for the open and is taken off again, unless the caller asked for it.
  if ((flags & O_NONBLOCK) == 0) {
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status >= 0) (void)::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  }
  return fd.release();
}

namespace {

// The whole of an open regular file, at most `max_bytes`.
Result<std::string> read_open_file(int fd, std::size_t max_bytes) {
  std::string content;
  struct stat info {};
  // A size that is already too large is refused before anything is read. A reported size of 0
  // proves nothing, so such a file is simply read to its end.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
      return fail(fmt::format("larger than {} bytes", max_bytes), ErrorKind::InvalidInput);
    }
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) break;
    // A file that grows while it is read, or one whose size the system does not tell (/proc).
    if (static_cast<std::size_t>(n) > max_bytes - content.size()) {
      return fail(fmt::format("larger than {} bytes", max_bytes), ErrorKind::InvalidInput);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace

// Follows symbolic links and reports errors without the path; read_file puts the path in front.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto opened = open_regular_file(path, O_RDONLY);
  if (!opened) return fail(opened.error());
  FileDescriptor fd(*opened);
  return read_open_file(fd.get(), max_bytes);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  const auto refuse = [&path](std::string_view reason, ErrorKind kind) {
    return fail(fmt::format("Unable to read {}: {}", path.string(), reason), kind);
  };
  // O_NOFOLLOW concerns only the last part of the path, so links among the folders above are still
  // followed. O_NOCTTY keeps a terminal from becoming the controlling one.
  auto opened = open_regular_file(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY);
  if (!opened) {
    const Error& error = opened.error();
    // A link, a folder and a special file all arrive as ErrorKind::Io, so the message has to tell
    // them apart. Both sides are built by os_error, which keeps them equal if the wording changes.
    if (error.message == os_error(ELOOP).message) {
      return refuse("it is a symbolic link", ErrorKind::InvalidInput);
    }
    if (error.message == kNotARegularFile || error.message == os_error(EISDIR).message) {
      return refuse("it is not a regular file", ErrorKind::InvalidInput);
    }
    return refuse(error.message, error.kind);
  }
  FileDescriptor fd(*opened);
  auto content = read_open_file(fd.get(), limit);
  if (!content) {
    // read_open_file uses InvalidInput only for a file over the limit; its other failures come
    // from os_error.
    if (content.error().kind == ErrorKind::InvalidInput) {
      return refuse(fmt::format("it is larger than {} bytes", limit), ErrorKind::InvalidInput);
    }
    return refuse(content.error().message, content.error().kind);
  }
  return content;
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                              mode_t mode) {
  // The old content is gone as soon as the open succeeds, so a later failure leaves a partial
  // file. Where that matters, use write_file_atomically. `mode` applies only to a new file and is
  // reduced by the umask.
  auto opened = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!opened) return fail(opened.error());
  FileDescriptor fd(*opened);
  if (int error = write_bytes(fd.get(), bytes); error != 0) return fail(os_error(error));
  if (int error = finish(fd); error != 0) return fail(os_error(error));
  return {};
}

// The prefix may include folders, which must exist: "out/part-" gives "out/part-" and six
// characters chosen by the system. The returned path is the only way to learn them.
Result<std::filesystem::path> write_unique_file(const std::filesystem::path& prefix,
                                                std::string_view bytes, mode_t mode) {
  std::string path = prefix.string() + "XXXXXX";
  if (int error = write_unique(path, bytes, mode); error != 0) return fail(os_error(error));
  return std::filesystem::path(path);
}

Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                     mode_t mode) {
  // Reports the bare system error, with neither the path nor the failed step;
  // write_file_atomically names both.
  if (auto failure = replace(path, bytes, mode, Durability::MachineCrash))
    return fail(os_error(failure->error_number));
  return {};
}

// Takes over `fd` and closes it on failure too, so the caller must not use it afterwards.
Result<void> sync_and_close(int fd) {
  FileDescriptor file(fd);
  // EINVAL and EROFS mean that this kind of descriptor, such as a pipe, cannot be synced; that
  // counts as success.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return fail(os_error(errno));
  // After EINTR Linux has already released the descriptor, so there is nothing to repeat.
  if (int error = file.close(); error != 0 && error != EINTR) return fail(os_error(error));
  return {};
}

// Makes new or renamed entries in the folder survive a machine crash. Failures are not reported,
// so callers cannot rely on it having worked.
void sync_directory(const std::filesystem::path& folder) {
  FileDescriptor fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

Result<void> create_folders(const std::filesystem::path& folder, mode_t mode) {
  if (folder.empty()) return {};
  struct stat info {};
  // stat follows links, so a symbolic link to a folder is accepted as that folder.
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail(os_error(EEXIST));
  }
  // Parents are made first: "a/b/c" goes down to "a", whose parent is empty, and then creates a,
  // a/b and a/b/c. The root is its own parent, which the comparison stops from recursing for ever.
  if (auto parent = folder.parent_path(); !parent.empty() && parent != folder) {
    if (auto made = create_folders(parent, mode); !made) return made;
  }
  // EEXIST is accepted because another process may have made the folder since the check.
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return fail(os_error(errno));
  return {};
}

// A path that does not exist is an error of kind NotFound, not false. Links are followed.
Result<bool> is_folder(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(os_error(errno));
  return S_ISDIR(info.st_mode);
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto content = read_whole_file(path, max_bytes);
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
    // `renaming` picks the verb: "write" when the temporary file failed, "replace" when only the
    // rename did.
    return fail(fmt::format("Unable to {} {}: {}", failure->renaming ? "replace" : "write",
                            path.string(), error.message),
                error.kind);
  }
  return {};
}

Result<std::filesystem::path> set_aside_damaged_file(
    const std::filesystem::path& path, std::initializer_list<std::string_view> companions) {
  const std::string base = path.filename().string() + ".damaged-" + damaged_stamp();
  // Starts as EEXIST so that the first attempt runs.
  int error = EEXIST;
  std::filesystem::path target;
  // Only a taken name leads to another try: first the plain name, then "-2" up to "-100". If all
  // are taken, the error is EEXIST and the file stays where it was.
  for (int attempt = 1; attempt <= 100 && error == EEXIST; ++attempt) {
    target = path.parent_path() / (attempt == 1 ? base : fmt::format("{}-{}", base, attempt));
    error = rename_no_replace(path, target);
  }
  if (error != 0) {
    return fail(fmt::format("Unable to set aside {}: {}", path.string(), os_error_text(error)),
                os_error(error).kind);
  }
  // Companions are files named like the main one plus a suffix: with "-log", "db-log" follows "db"
  // to its new name plus "-log". One that is missing or cannot be moved does not fail the call,
  // since the main file has already been moved.
  for (std::string_view suffix : companions) {
    const std::filesystem::path companion = path.string() + std::string(suffix);
    (void)rename_no_replace(companion, target.string() + std::string(suffix));
  }
  sync_directory(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  return target;
}

}  // namespace torvel
