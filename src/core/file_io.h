#pragma once

// The one file layer: whole-file reads that tell "not found" apart, crash-safe replacement of a
// file, folders, and the one wording of operating-system failures: the system's message followed
// by " (os error N)", as in "No such file or directory (os error 2)".

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel {

// What a replaced file must survive. A crash of the machine: the file and its rename are flushed
// to disk first (two waits on the disk). A crash of the program alone: the system keeps what was
// written, so no flush is needed; for records of state that a machine's crash clears anyway.
// Either way the file is never seen half-written.
enum class Durability { MachineCrash, ProgramCrash };

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
// That text as an error: ErrorKind::NotFound for ENOENT, ErrorKind::Io otherwise.
Error os_error(int error_number);

// Writes all of `bytes` to an open descriptor, retrying short and interrupted writes.
Result<void> write_all(int fd, std::string_view bytes);

// The most a whole-file read takes unless the caller names a smaller bound.
inline constexpr std::size_t kWholeFileLimit = std::size_t{256} << 20;

// Why open_regular_file refused what it found at the path.
inline constexpr std::string_view kNotARegularFile = "not a regular file";

// Opens `path` only when it names a regular file (a symlink to one counts unless `flags` holds
// O_NOFOLLOW): a FIFO, a device or a folder is never waited on nor read. `flags` as for open(2),
// O_CLOEXEC added; `mode` for a file O_CREAT makes. Returns the descriptor, which the caller
// closes. "Is a directory (os error 21)" for a folder, "not a regular file" (ErrorKind::Io) for
// anything else; the bare operating-system error when the open fails ("Too many levels of
// symbolic links (os error 40)" for a symlink refused).
Result<int> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// The whole file when it is a regular file of at most `limit` bytes. A symbolic link is not
// followed, and a FIFO, a device or a folder is refused without waiting on it; these and a larger
// file fail with ErrorKind::InvalidInput, a missing file with NotFound. For files whose content
// anyone may have put there. The sentence names the path: "Unable to read <path>: <reason>".
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// The whole file; the bare operating-system error on failure. Only a regular file is read (see
// open_regular_file); one larger than `max_bytes` is refused with "larger than N bytes"
// (ErrorKind::InvalidInput).
Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    std::size_t max_bytes = kWholeFileLimit);

// Writes `bytes` to `path` in place (created or truncated, then fsync'd); only a regular file is
// written (see open_regular_file). A failure leaves whatever was written. For files that must never
// be seen half-written use replace_file_atomically.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                              mode_t mode = 0644);

// Replaces `path` so that it always names either the old or the new complete file: a temporary
// file with a unique name in the same folder (created exclusively, so concurrent writers never
// share one), fsync, rename over, fsync of the folder. The new file gets exactly `mode`. The
// folder must exist. The bare operating-system error on failure; no temporary file stays.
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                     mode_t mode = 0644);

// Writes a new file named `prefix` followed by six characters that make the name unique (created
// exclusively, so concurrent writers never share one), fsync'd, with exactly `mode`; returns its
// path. For callers that move the file into place themselves. On failure nothing stays behind.
Result<std::filesystem::path> write_unique_file(const std::filesystem::path& prefix,
                                                std::string_view bytes, mode_t mode = 0644);

// Flushes what was written through `fd` to disk, then closes it (in every case). A device or file
// system that cannot flush (EINVAL, EROFS) is no failure. The bare operating-system error of the
// flush or the close.
Result<void> sync_and_close(int fd);

// Flushes a folder's entries (after a rename or a new file) to disk; best effort, since some file
// systems refuse fsync on folders.
void sync_directory(const std::filesystem::path& folder);

// Creates the folder and its missing parents; `mode` applies to the folders it creates. Torvel's
// folders hold private data, so they are the user's alone unless a caller asks otherwise.
Result<void> create_folders(const std::filesystem::path& folder, mode_t mode = 0700);

// NotFound (kind) when nothing is at the path; other failures are errors.
Result<bool> is_folder(const std::filesystem::path& path);

// Moves a damaged file out of the way and keeps it for the user: it becomes
// "<name>.damaged-<YYYYMMDD-HHMMSS>" (UTC) beside itself, "-2", "-3", ... added when that name is
// taken; no other file is ever replaced. Each of `companions` (suffixes such as "-wal") that
// exists beside the file moves along under the new name with the same suffix. Returns the new
// path; "Unable to set aside <path>: <reason>" on failure.
Result<std::filesystem::path> set_aside_damaged_file(
    const std::filesystem::path& path, std::initializer_list<std::string_view> companions = {});

// The same read and replacement with sentences that name the path:
// "Unable to read <path>: <reason>", "Unable to write <path>: <reason>",
// "Unable to replace <path>: <reason>". The kinds are those of the operating-system error.
Result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t max_bytes = kWholeFileLimit);
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode = 0644,
                                   Durability durability = Durability::MachineCrash);

}  // namespace torvel
