#pragma once

// The built-in catalog of downloadable speech models, the usable-file test for downloaded model
// files, and the models snapshot the Speech Models page shows.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "transcription/install_state.h"

namespace torvel::transcription {

// The first line of every Git LFS pointer file: such a file is a placeholder, not a model.
inline constexpr std::string_view kGitLfsPointerVersionLine =
    "version https://git-lfs.github.com/spec/v1";

struct PresetAsset {
  std::string label;
  std::string relative_path;  // under the data root, with "\" separators
  std::string download_url;
};

struct ModelPresetDefinition {
  std::string id;
  std::string engine;  // "parakeet" or "whisper"
  std::string label;
  std::string description;
  std::string relative_path;
  std::string size_label;
  bool recommended = false;
  std::vector<PresetAsset> assets;
};

// What the page receives for one preset.
struct ModelPreset {
  std::string id;
  std::string engine;
  std::string label;
  std::string description;
  std::string relative_path;
  std::string size_label;
  bool recommended = false;
  bool installed = false;
  bool active = false;
};

struct ModelsSnapshot {
  std::vector<ModelPreset> presets;
  ModelInstallStatus install;
};

// The model hub's address: TORVEL_MODEL_HUB_URL when it names an https address or a plain http
// address on this machine (a hub of the tests' own), else the public hub. Read at every call.
std::string model_hub_base_url();

// The model hub's direct download address of a file on a repository's main branch.
std::string hub_download_url(std::string_view repository, std::string_view file);

// A fresh copy of the four presets in catalog order.
std::vector<ModelPresetDefinition> model_presets();
// The preset with this id, compared ASCII case-insensitively.
const ModelPresetDefinition* find_model_preset(const std::vector<ModelPresetDefinition>& presets,
                                               std::string_view id);

// The voice-activity model that every install fetches once.
PresetAsset vad_asset();

// False when the file's metadata cannot be read or it is empty; true when it is over 1023 bytes
// (not opened); otherwise false only for a readable UTF-8 text that begins with the Git LFS
// pointer version line.
bool is_usable_model_file(const std::filesystem::path& path);

ModelsSnapshot build_models_snapshot(const std::filesystem::path& data_root,
                                     const settings::AppSettings& settings);

// JSON of the snapshot, camelCase keys in field order.
std::string models_snapshot_json(const ModelsSnapshot& snapshot);

}  // namespace torvel::transcription
