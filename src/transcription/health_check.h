#pragma once

// Checks that every file the configured speech engine needs is present and usable, before a
// dictation starts and for every setup snapshot. Findings are sentences; nothing here fails.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"

namespace torvel::transcription {

struct HealthCheckResult {
  std::string scope = "nativeHybrid";
  std::string base_directory;
  std::string models_directory;
  std::string resolved_model_path;
  std::string vad_model_path;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// One required file of the Parakeet directory and the names it may have, in order of preference.
// The loader resolves its files from the same lists, so a directory that passes here loads.
struct ParakeetFileRule {
  std::string_view label;
  std::vector<std::string_view> candidates;
};
const std::vector<ParakeetFileRule>& parakeet_file_rules();
// The first candidate of the rule with this label that exists in `directory`.
std::optional<std::filesystem::path> find_parakeet_file(const std::filesystem::path& directory,
                                                        std::string_view label);

std::vector<std::string> run_health_check(const std::filesystem::path& data_root,
                                          std::string_view configured_model_path,
                                          std::string_view engine);

void check_model_file(const std::filesystem::path& path, std::vector<std::string>& errors);
std::optional<std::filesystem::path> find_first_existing(const std::filesystem::path& directory,
                                                         std::span<const std::string_view> names);
void check_required_model_file(const std::optional<std::filesystem::path>& found,
                               const std::filesystem::path& directory, std::string_view label,
                               std::vector<std::string>& errors);
bool any_path_exists(const std::filesystem::path& base, std::span<const std::string_view> relative);

// Where the CUDA probes look. The real ones read the process environment and the standard
// library folders; tests pass their own.
struct CudaProbeEnvironment {
  std::vector<std::pair<std::string, std::string>> variables;  // in the environment's order
  std::vector<std::filesystem::path> library_folders;          // searched by bare name
  std::filesystem::path toolkit_root = "/usr/local";           // holds cuda-<version> folders
};
CudaProbeEnvironment system_cuda_probe_environment();

// A CUDA toolkit's library folder, found through CUDA_PATH* variables or the newest
// <toolkit_root>/cuda-*; true when one of the names lies in it.
bool detect_cuda_toolkit(std::span<const std::string_view> names,
                         const CudaProbeEnvironment& environment);

// The warning when the whisper CUDA backend and the NVIDIA driver are present but a CUDA library
// group is not; empty otherwise. Libraries are looked for by file name, never loaded.
std::vector<std::string> cuda_library_warnings(const std::filesystem::path& app_base,
                                               const CudaProbeEnvironment& environment);

HealthCheckResult build_health_check_result(std::string_view app_base_directory,
                                            const std::filesystem::path& data_root,
                                            const settings::AppSettings& settings,
                                            const CudaProbeEnvironment& environment);
HealthCheckResult build_health_check_result(std::string_view app_base_directory,
                                            const std::filesystem::path& data_root,
                                            const settings::AppSettings& settings);

std::string health_check_result_json(const HealthCheckResult& result);

}  // namespace torvel::transcription
