/*
 * Chooses which model path applies and turns it into a path on this machine. A non-blank stored
 * path wins, and a blank one gives way to the default of the normalised engine. The choice is then
 * placed under the data root unless it is already absolute.
 */
#include "transcription/model_paths.h"

#include <cctype>

#include "core/text.h"
#include "settings/data_paths.h"
#include "settings/normalize.h"

namespace torvel::transcription {
namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// "C:\x" (drive and root) or "\\server\share" (a share): absolute by Windows rules.
bool is_windows_absolute(std::string_view path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 &&
      path[1] == ':' && is_separator(path[2])) {
    return true;
  }
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

}  // namespace

std::filesystem::path resolve_path_under(const std::filesystem::path& base, std::string_view path) {
  const std::filesystem::path converted = settings::path_from_stored_text(path);
  // The raw text is tested beside the converted path because on Linux "C:\x" does not count as
  // absolute and would be joined to `base`.
  if (is_windows_absolute(path) || converted.is_absolute()) return converted;
  // A root without a drive ("\m\x.bin") keeps the root of `base`, as joining does here.
  return base / converted;
}

std::string_view configured_model_path(std::string_view default_model_path,
                                       std::string_view engine) {
  // Trimming serves only the blank test: the path returned keeps its spaces and is a view into the
  // caller's string.
  if (!trim(default_model_path).empty()) return default_model_path;
  return settings::normalize_transcription_engine(engine) == "parakeet"
             ? kParakeetRelativePath
             : kWhisperDefaultRelativePath;
}

std::string_view configured_model_path(const settings::AppSettings& settings) {
  return configured_model_path(settings.default_model_path, settings.transcription_engine);
}

std::filesystem::path resolve_model_path(const std::filesystem::path& root,
                                         std::string_view default_model_path,
                                         std::string_view engine) {
  return resolve_path_under(root, configured_model_path(default_model_path, engine));
}

}  // namespace torvel::transcription
