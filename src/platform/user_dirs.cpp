/*
 * Works out per-user folders from environment variables, which are read afresh on each call. The
 * two configuration lookups only compose paths; runtime_dir may also create its fallback folder
 * and check it before handing it out.
 */
#include "platform/user_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/file_io.h"

namespace torvel::platform {
namespace {

// A variable set to an empty string gives an empty path, not nullopt. user_config_base passes that
// on, while the other callers test empty() and fall through.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_config() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / ".config";
}

}  // namespace

std::optional<std::filesystem::path> user_config_base() {
  if (auto appdata = env_path("APPDATA")) return appdata;
  if (auto xdg = env_path("XDG_CONFIG_HOME")) return xdg;
  return home_config();
}

std::optional<std::filesystem::path> autostart_dir() {
  if (auto xdg = env_path("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return *xdg / "autostart";
  if (auto home = home_config()) return *home / "autostart";
  return std::nullopt;
}

Result<std::filesystem::path> runtime_dir() {
  if (auto xdg = env_path("XDG_RUNTIME_DIR"); xdg && !xdg->empty()) return *xdg;
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path dir = std::filesystem::path(tmp != nullptr && *tmp ? tmp : "/tmp") /
                              fmt::format("torvel-runtime-{}", getuid());
  // EEXIST is accepted so that a later start can reuse the folder; the checks below then decide
  // whether it is fit.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(
        fmt::format("Cannot create the runtime folder {}: {}", dir.string(), os_error_text(errno)),
        ErrorKind::Io);
  }
  // lstat does not follow a symbolic link, so a link fails S_ISDIR. The mask 0077 covers all group
  // and other bits: 0700 passes, 0750 is refused.
  struct stat info {};
  // Someone else's folder, or one others may write into, must not hold our socket.
  if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 0077) != 0) {
    return fail(fmt::format("The runtime folder {} is not private to this user.", dir.string()),
                ErrorKind::Io);
  }
  return dir;
}

}  // namespace torvel::platform
