#include "history/export_target.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "core/text.h"
#include "settings/data_paths.h"

namespace torvel::history {
namespace {

namespace fs = std::filesystem;

// Files in the data folder's top level. A name that starts with one of these followed by "-"
// or "." is one too: SQLite keeps "-wal", "-shm" and "-journal" beside a database, and the
// atomic writers leave temporary files named after their target.
constexpr std::array<std::string_view, 6> kOwnFiles = {
    "settings.json", "torvel.db",       "history.db",
    "history.jsonl", "installation-id", "muted-audio-streams.json"};
// Folders of the data folder whose whole content is Torvel's.
constexpr std::array<std::string_view, 4> kOwnFolders = {"models", "llm", "logs", "secrets"};

// The path with symbolic links and ".." resolved as far as it exists.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path full = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : full;
}

bool is_own_file_name(std::string_view name) {
  for (std::string_view own : kOwnFiles) {
    if (name == own) return true;
    if (name.size() > own.size() && name.starts_with(own) &&
        (name[own.size()] == '-' || name[own.size()] == '.')) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> refuse_own_file_as_export_target(std::string_view path_text) {
  const std::string_view trimmed = trim(path_text);
  if (trimmed.empty()) return std::nullopt;
  auto paths = settings::resolve_data_paths();
  if (!paths) return std::nullopt;
  const fs::path root = resolved(settings::data_root(*paths));
  const fs::path target = resolved(fs::path(std::string(trimmed)));
  const fs::path relative = target.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  const std::string first = relative.begin()->string();
  const bool top_level = std::next(relative.begin()) == relative.end();
  bool own = relative == ".";
  for (std::string_view folder : kOwnFolders) {
    own = own || first == folder;
  }
  own = own || (top_level && is_own_file_name(first));
  if (!own) return std::nullopt;
  return fmt::format(
      "Cannot export to {}: it is one of Torvel's own files (its settings, databases, models or "
      "logs), and writing there would destroy it. Choose another file name or folder.",
      trimmed);
}

}  // namespace torvel::history
