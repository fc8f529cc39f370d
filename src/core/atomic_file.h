#pragma once

// Whole-file reads and crash-safe writes. A write goes to a temporary file in the same folder,
// is flushed to disk and renamed over the target, so readers see the old or the new content,
// never a mix. Error sentences carry the path and the system's reason.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel {

// The folder must exist. The new file gets exactly `mode` (the umask does not narrow it).
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode = 0644);

// The whole file. A missing file gives ErrorKind::NotFound, other failures ErrorKind::Io.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace torvel
