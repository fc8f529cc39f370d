#pragma once

// The settings of one dictation together with the speech-model path it loads.

#include <filesystem>
#include <string>

#include "core/result.h"
#include "settings/app_settings.h"

namespace torvel::transcription {

struct DictationSettings {
  settings::AppSettings settings;
  // A file for whisper, a directory for Parakeet; for the cloud engine an unused whisper path.
  std::string model_path;
};

// The settings with their model path resolved under the data root.
DictationSettings dictation_settings_for(const std::filesystem::path& data_root,
                                         settings::AppSettings settings);

// Resolves the data paths, loads the saved settings and resolves the model path; errors of the
// settings layer are returned unchanged.
Result<DictationSettings> load_dictation_settings();

}  // namespace torvel::transcription
