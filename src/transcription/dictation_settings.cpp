#include "transcription/dictation_settings.h"

#include "settings/data_paths.h"
#include "transcription/model_paths.h"

#include "settings/settings_store.h"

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
  if (!loaded) return fail(loaded.error());
  return dictation_settings_for(settings::data_root(*paths), std::move(*loaded));
}

}  // namespace torvel::transcription
