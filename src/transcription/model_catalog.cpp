/*
 * Builds the list of downloadable speech models and works out which of them are on disk and in
 * use. The preset definitions are made anew on each call, and their addresses pass through
 * model_hub_base_url, so a change of the environment variable shows up in the next list.
 * build_models_snapshot joins those definitions with the files under the data root, the settings
 * and the shared install status, and models_snapshot_json writes the result out as text. No state
 * is kept here between calls.
 */
#include "transcription/model_catalog.h"

#include <cstdlib>
#include <system_error>

#include "core/file_io.h"
#include "core/json/writer.h"
#include "core/text.h"
#include "settings/data_paths.h"
#include "settings/normalize.h"
#include "transcription/model_paths.h"

namespace torvel::transcription {
namespace {

// The model hub and the owners of its repositories: configuration of the catalog.
constexpr std::string_view kHubBaseUrl = "https://huggingface.co";
constexpr std::string_view kParakeetRepository = "istupakov/parakeet-tdt-0.6b-v3-onnx";
constexpr std::string_view kWhisperRepository = "ggerganov/whisper.cpp";
constexpr std::string_view kVadRepository = "onnx-community/silero-vad";

// A Whisper preset is a single file, so the preset and its one asset share a path:
// "ggml-tiny.en.bin" becomes "models\ggml-tiny.en.bin" on disk, while the hub gets the bare file
// name.
ModelPresetDefinition whisper_preset(std::string id, std::string label, std::string file,
                                     std::string size_label, std::string description) {
  std::string relative = "models\\" + file;
  return ModelPresetDefinition{.id = std::move(id),
                               .engine = "whisper",
                               .label = std::move(label),
                               .description = std::move(description),
                               .relative_path = relative,
                               .size_label = std::move(size_label),
                               .recommended = false,
                               .assets = {PresetAsset{"Whisper model", relative,
                                                      hub_download_url(kWhisperRepository, file)}}};
}

}  // namespace

std::string model_hub_base_url() {
  const char* configured = std::getenv("TORVEL_MODEL_HUB_URL");
  if (configured == nullptr) return std::string(kHubBaseUrl);
  std::string_view url = trim(configured);
  while (url.ends_with('/'))
    url.remove_suffix(1);
  if (url.starts_with("https://") && url.size() > 8) return std::string(url);
  // Models are fetched over TLS; plain http only reaches this machine.
  for (std::string_view local : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (url.starts_with(local) &&
        (url.size() == local.size() || url[local.size()] == ':' || url[local.size()] == '/')) {
      return std::string(url);
    }
  }
  return std::string(kHubBaseUrl);
}

// Repository "a/b" and file "c.bin" give "<hub>/a/b/resolve/main/c.bin?download=true". Nothing is
// percent-encoded, so both parts must already be fit for a URL.
std::string hub_download_url(std::string_view repository, std::string_view file) {
  std::string url = model_hub_base_url();
  url += '/';
  url += repository;
  url += "/resolve/main/";
  url += file;
  url += "?download=true";
  return url;
}

std::vector<ModelPresetDefinition> model_presets() {
  std::vector<ModelPresetDefinition> presets;
  const std::string parakeet_dir(kParakeetRelativePath);
  auto parakeet_asset = [&](std::string label, std::string file) {
    // The file name is used for both the local path and the address, so only the label is moved.
    return PresetAsset{std::move(label), parakeet_dir + "\\" + file,
                       hub_download_url(kParakeetRepository, file)};
  };
  presets.push_back(ModelPresetDefinition{
      .id = "parakeet-tdt-0.6b-v3-int8",
      .engine = "parakeet",
      .label = "Parakeet V3",
      .description = "Recommended local model for Torvel. English Parakeet V3 ONNX with "
                     "punctuation and capitalisation.",
      .relative_path = parakeet_dir,
      .size_label = "~600 MB",
      .recommended = true,
      .assets = {parakeet_asset("Parakeet encoder", "encoder-model.int8.onnx"),
                 parakeet_asset("Parakeet decoder", "decoder_joint-model.int8.onnx"),
                 parakeet_asset("Parakeet preprocessor", "nemo128.onnx"),
                 parakeet_asset("Parakeet vocabulary", "vocab.txt")}});
  presets.push_back(whisper_preset("tiny-en", "Whisper Tiny English", "ggml-tiny.en.bin", "77.7 MB",
                                   "Smallest Whisper option. Fast to download and useful for quick "
                                   "tests, with lower accuracy than larger models."));
  presets.push_back(whisper_preset("base-en", "Whisper Base English", "ggml-base.en.bin", "148 MB",
                                   "Balanced Whisper option with better accuracy than Tiny while "
                                   "keeping the download modest."));
  presets.push_back(whisper_preset("small-en", "Whisper Small English", "ggml-small.en.bin",
                                   "488 MB",
                                   "Larger Whisper option for stronger recognition in noisier "
                                   "audio, with more disk use and startup time."));
  return presets;
}

// The result points into the caller's vector: it is valid only while that vector lives unchanged,
// so don't pass a temporary model_presets(). Null when no id matches.
const ModelPresetDefinition* find_model_preset(const std::vector<ModelPresetDefinition>& presets,
                                               std::string_view id) {
  for (const auto& preset : presets) {
    if (equals_ignore_ascii_case(preset.id, id)) return &preset;
  }
  return nullptr;
}

PresetAsset vad_asset() {
  return PresetAsset{"Silero VAD", std::string(kVadRelativePath),
                     hub_download_url(kVadRepository, "onnx/model.onnx")};
}

bool is_usable_model_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size == 0) return false;
  // Git LFS pointer files are under 1024 bytes, so a large model is accepted without reading it.
  if (size > 1023) return true;
  auto text = read_whole_file(path);
  // A pointer file is plain text. A small file that can't be read or isn't UTF-8 is not shown to
  // be one, and counts as usable.
  if (!text || !is_valid_utf8(*text)) return true;
  return !text->starts_with(kGitLfsPointerVersionLine);
}

ModelsSnapshot build_models_snapshot(const std::filesystem::path& data_root,
                                     const settings::AppSettings& settings) {
  const std::string active_engine =
      settings::normalize_transcription_engine(settings.transcription_engine);
  // Both this path and each preset's path go through the same conversion to text, so they can be
  // compared as strings below.
  const std::string active_path = settings::path_to_string(
      resolve_model_path(data_root, settings.default_model_path, settings.transcription_engine));
  ModelsSnapshot snapshot;
  for (const auto& preset : model_presets()) {
    // One unusable asset makes the whole preset count as not installed. The voice-activity file is
    // not among the assets, so its absence doesn't show here.
    bool installed = true;
    for (const auto& asset : preset.assets) {
      if (!is_usable_model_file(resolve_path_under(data_root, asset.relative_path))) {
        installed = false;
        break;
      }
    }
    const std::string preset_path =
        settings::path_to_string(resolve_path_under(data_root, preset.relative_path));
    // Paths are case-sensitive here: a path differing only in case names another file, which
    // the health check would not find.
    const bool active = installed && equals_ignore_ascii_case(preset.engine, active_engine) &&
                        preset_path == active_path;
    // The values are matched to ModelPreset's fields by position. Many neighbours share a type, so
    // a changed field order would still compile and mix them up.
    snapshot.presets.push_back(ModelPreset{
        preset.id, preset.engine, preset.label, preset.description, preset.relative_path,
        preset.size_label, preset.recommended, installed, active});
  }
  // Read after the files were checked: an install that ends in between can show as finished beside
  // a preset still marked not installed.
  snapshot.install = model_install_status();
  return snapshot;
}

std::string models_snapshot_json(const ModelsSnapshot& snapshot) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("presets").begin_array();
  for (const auto& p : snapshot.presets) {
    w.begin_object();
    w.key("id").string(p.id);
    w.key("engine").string(p.engine);
    w.key("label").string(p.label);
    w.key("description").string(p.description);
    w.key("relativePath").string(p.relative_path);
    w.key("sizeLabel").string(p.size_label);
    w.key("recommended").boolean(p.recommended);
    w.key("installed").boolean(p.installed);
    w.key("active").boolean(p.active);
    w.end_object();
  }
  w.end_array();
  // The install status is already JSON, so it is appended as it stands, with its comma and the
  // closing brace written by hand. The writer still regards the object as open and must not be
  // used after this point.
  out += ",\"install\":";
  out += model_install_status_json(snapshot.install);
  out += '}';
  return out;
}

}  // namespace torvel::transcription
