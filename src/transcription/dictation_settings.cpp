#include "transcription/dictation_settings.h"

#include <vector>

#include "settings/data_paths.h"
#include "settings/settings_store.h"
#include "transcription/model_paths.h"

namespace torvel::transcription {

DictationSettings dictation_settings_for(const std::filesystem::path& data_root,
                                         settings::AppSettings settings) {
  std::string model_path = settings::path_to_string(
      resolve_model_path(data_root, settings.default_model_path, settings.transcription_engine));
  return DictationSettings{std::move(settings), std::move(model_path)};
}

Result<DictationSettings> load_dictation_settings() {
  auto paths = settings::resolve_data_paths();
  if (!paths) return fail(paths.error());
  auto loaded = settings::load_settings(*paths);
  if (!loaded) {
    // A settings.json or torvel.db out of use (its notice is on the main window) leaves the
    // dictation with what can still be read: the settings or their defaults, without the lists.
    std::vector<settings::DataFileIssue> issues;
    auto despite = settings::load_settings_despite_unusable_files(*paths, issues);
    if (!despite) return fail(loaded.error());
    loaded = std::move(*despite);
  }
  return dictation_settings_for(settings::data_root(*paths), std::move(*loaded));
}

}  // namespace torvel::transcription
