/*
 * Looks a sound up by name in a list of folders and starts it on a sound output. The overload
 * without an output creates a shared one and passes it to the other, which searches again for each
 * sound, so a file added later is found without a restart.
 */
#include "dictation/feedback_sounds.h"

#include <fmt/format.h>
#include <unistd.h>

#include <mutex>
#include <system_error>

#include "core/log.h"

#ifndef TORVEL_SOUNDS_DEV_BASE
#define TORVEL_SOUNDS_DEV_BASE ""
#endif

namespace torvel::dictation {
namespace {

std::filesystem::path with_sound_components(const std::filesystem::path& base) {
  return base / "assets" / "sounds" / "v12";
}

}  // namespace

std::vector<std::filesystem::path> sound_folders() {
  std::vector<std::filesystem::path> folders;
  if (const std::string_view dev = TORVEL_SOUNDS_DEV_BASE; !dev.empty()) {
    folders.push_back(with_sound_components(std::filesystem::path(dev)));
  }
  std::error_code error;
  // On Linux this link names the running executable. The error code keeps a failed read from
  // throwing, and that folder is then left out.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && exe.has_parent_path()) folders.push_back(with_sound_components(exe.parent_path()));
  auto cwd = std::filesystem::current_path(error);
  if (!error) folders.push_back(with_sound_components(cwd));
  return folders;
}

std::optional<std::filesystem::path> find_sound_file(
    std::string_view file_name, const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) {
    // With the base /opt/app, paste.wav is looked for at /opt/app/assets/sounds/v12/paste.wav.
    auto path = folder / file_name;
    std::error_code error;
    // A folder that cannot be examined counts as not holding the file, and the search moves on.
    if (std::filesystem::exists(path, error)) return path;
  }
  return std::nullopt;
}

void play_sound(platform::SoundOutput& output, std::string_view file_name) {
  auto path = find_sound_file(file_name, sound_folders());
  if (!path) {
    log_diagnostic_info(
        fmt::format("sound playback skipped because file was not found file={}", file_name));
    return;
  }
  if (auto played = output.play_file_async(*path); !played) {
    log_diagnostic_info(
        fmt::format("sound playback failed path={} file={}", path->string(), file_name));
  }
}

void play_sound(std::string_view file_name) {
  static std::once_flag once;
  static std::unique_ptr<platform::SoundOutput> output;
  // Threads arriving together wait for one creation; if it throws, the next call tries again.
  std::call_once(once, [] { output = platform::make_pulse_sound_output(); });
  play_sound(*output, file_name);
}

}  // namespace torvel::dictation
