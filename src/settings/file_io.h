#pragma once

// Small POSIX file helpers of the settings layer, with errors worded as the operating system's
// message followed by " (os error N)".

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel::settings {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The whole file; NotFound (kind) when nothing is at the path.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `bytes` to `path` (created or truncated, then fsync'd), leaving whatever was written when
// it fails.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                              mode_t mode = 0644);

// Flushes a folder's entries (after a rename or a new file) to disk; best effort.
void sync_directory(const std::filesystem::path& folder);

// Replaces `path` with `bytes` so that the path always names either the old or the new complete
// file: a unique temporary file beside it, fsync, rename over, fsync of the folder.
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                     mode_t mode = 0644);

// Creates the folder and its missing parents; `mode` applies to the folders it creates.
Result<void> create_folders(const std::filesystem::path& folder, mode_t mode = 0755);

// NotFound (kind) when nothing is at the path; other failures are errors.
Result<bool> is_folder(const std::filesystem::path& path);

}  // namespace torvel::settings
