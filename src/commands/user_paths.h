#pragma once

// Files a page names for an export, a backup or a restore. The program acts only on a path that
// the native file chooser returned to that same window in this run, or on a path inside the data
// folder; anything else is refused before a byte is written or read.

#include <optional>
#include <string>
#include <string_view>

#include "commands/services.h"

namespace torvel::commands {

enum class PathUse { Write, Read };

// Nothing when the path may be used; otherwise the refusal sentence. A blank path is left to the
// command, which reports it in its own words.
std::optional<std::string> refuse_unchosen_path(const CommandServices& services,
                                                std::string_view window_label,
                                                std::string_view path, PathUse use);

}  // namespace torvel::commands
