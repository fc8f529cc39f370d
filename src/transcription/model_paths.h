#pragma once

// Model paths as the settings and the catalog store them ("models\ggml-base.en.bin", with the
// Windows separator) turned into paths of this machine.

#include <filesystem>
#include <string_view>

#include "settings/app_settings.h"

namespace torvel::transcription {

inline constexpr std::string_view kParakeetRelativePath = "models\\parakeet-tdt-0.6b-v3-int8";
inline constexpr std::string_view kWhisperDefaultRelativePath = "models\\ggml-base.en.bin";
inline constexpr std::string_view kVadRelativePath = "models\\silero_vad.onnx";

// A stored path placed under `base`: an absolute path (a Linux one, or a Windows one with a drive
// or share and a root) stays as it is; anything else is joined to `base`. "\" is read as the
// separator. No normalisation and no existence check.
std::filesystem::path resolve_path_under(const std::filesystem::path& base, std::string_view path);

// The stored model path a dictation uses: `defaultModelPath` unless it is blank, else the
// engine's default ("models\parakeet-tdt-0.6b-v3-int8" or "models\ggml-base.en.bin").
std::string_view configured_model_path(const settings::AppSettings& settings);
std::string_view configured_model_path(std::string_view default_model_path,
                                       std::string_view engine);

// The configured model path resolved under the data root.
std::filesystem::path resolve_model_path(const std::filesystem::path& root,
                                         std::string_view default_model_path,
                                         std::string_view engine);

}  // namespace torvel::transcription
