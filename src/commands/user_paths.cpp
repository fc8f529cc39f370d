/*
 * Decides whether a file path named by a page may be read or written. A non-blank path passes only
 * when it is absolute and either the window's chooser record knows it or it resolves to a place
 * inside the data folder. Refusals come back as a sentence for the user and leave a line in the
 * log.
 */
#include "commands/user_paths.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "settings/data_paths.h"

namespace torvel::commands {
namespace {

namespace fs = std::filesystem;

// Symbolic links are followed in the part that exists, so a link inside the data folder is judged
// by its target and a file not yet created still resolves.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path full = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : full;
}

bool inside_data_folder(const fs::path& path) {
  auto paths = settings::resolve_data_paths();
  if (!paths) return false;
  const fs::path root = resolved(settings::data_root(*paths));
  const fs::path target = resolved(path);
  auto relative = target.lexically_relative(root);
  // With root /d, "/d/a.json" gives "a.json" and passes; "/e" gives "../e" and "/d" itself gives
  // ".", both refused.
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

std::optional<std::string> refuse_unchosen_path(const CommandServices& services,
                                                std::string_view window_label,
                                                std::string_view path, PathUse use) {
  const std::string trimmed(trim(path));
  if (trimmed.empty()) return std::nullopt;
  const fs::path target(trimmed);
  if (target.is_absolute()) {
    if (services.path_was_chosen && services.path_was_chosen(std::string(window_label), target)) {
      return std::nullopt;
    }
    if (inside_data_folder(target)) return std::nullopt;
  }
  // The log line names the window and the use but not the path.
  log_diagnostic_info(fmt::format("refused a file the user did not choose window={} use={}",
                                  window_label, use == PathUse::Write ? "write" : "read"));
  return use == PathUse::Write
             ? fmt::format("Refusing to write {}: choose the file in the save dialog first.",
                           trimmed)
             : fmt::format("Refusing to read {}: choose the file in the open dialog first.",
                           trimmed);
}

}  // namespace torvel::commands
