#pragma once

// The files an export or a backup may not replace: Torvel's own databases, settings, models,
// logs and secrets in the data folder. Writing an export over one of them would destroy it.

#include <optional>
#include <string>
#include <string_view>

namespace torvel::history {

// The refusal sentence when the (trimmed) path names one of Torvel's own files, after symbolic
// links and ".." are resolved; nothing when the path may be written.
std::optional<std::string> refuse_own_file_as_export_target(std::string_view path);

}  // namespace torvel::history
