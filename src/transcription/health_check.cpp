/*
 * Inspects the model files and CUDA libraries on disk and turns what it finds into sentences and a
 * JSON report. build_health_check_result resolves the paths to show, collects errors from
 * run_health_check and, unless the engine is Parakeet, adds the CUDA warning. Errors are appended
 * to a vector passed down through the file checks, so one run can report several problems. The
 * CUDA probes take their folders and variables from a CudaProbeEnvironment instead of reading the
 * process directly, and the shorter overload fills that from the system.
 */
#include "transcription/health_check.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/file_io.h"
#include "core/json/writer.h"
#include "core/text.h"
#include "settings/data_paths.h"
#include "settings/normalize.h"
#include "transcription/model_catalog.h"
#include "transcription/model_paths.h"

// The C library's null-terminated array of NAME=value strings. It is declared outside the
// namespace so that it refers to that global variable.
extern char** environ;

namespace torvel::transcription {
namespace {

using settings::path_to_string;

// Does not follow symlinks: a dangling link counts as existing, while a path that cannot be
// inspected does not. A dangling model link is therefore found here and then reported as missing
// by check_model_file, which follows links.
bool exists_any(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() !=
             std::filesystem::file_type::not_found &&
         !error;
}

// Follows symlinks, so a link to a folder passes; a failed lookup counts as no folder.
bool is_existing_directory(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

constexpr std::string_view kCudaWarning =
    "NVIDIA GPU detected, but required CUDA libraries were not found. Whisper will run on CPU "
    "(slower). Add app-local CUDA libraries next to the app executable (libcudart, libcublas, "
    "libcublasLt) or install CUDA Toolkit and ensure those libraries are on the library search "
    "path (LD_LIBRARY_PATH).";

// In this group and the two below, the names are alternatives: one file of a group is enough,
// whichever version it has.
const std::vector<std::string_view> kCublas = {"libcublas.so.13", "libcublas.so.12",
                                               "libcublas.so.11"};
const std::vector<std::string_view> kCublasLt = {"libcublasLt.so.13", "libcublasLt.so.12",
                                                 "libcublasLt.so.11"};
const std::vector<std::string_view> kCudaRuntime = {"libcudart.so.13", "libcudart.so.13.0",
                                                    "libcudart.so.12", "libcudart.so.12.0",
                                                    "libcudart.so.11", "libcudart.so.11.0"};

bool found_in_library_folders(std::string_view name, const CudaProbeEnvironment& environment) {
  for (const auto& folder : environment.library_folders) {
    if (exists_any(folder / name)) return true;
  }
  return false;
}

void write_string_list(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& item : list)
    w.string(item);
  w.end_array();
}

}  // namespace

// The label is both the key for find_parakeet_file and part of the error text, so a changed label
// must also be changed where callers pass it. The table is built at the first call and lives until
// the process ends, which keeps returned references valid.
const std::vector<ParakeetFileRule>& parakeet_file_rules() {
  static const std::vector<ParakeetFileRule> rules = {
      {"Parakeet encoder", {"encoder-model.int8.onnx", "encoder-model.onnx", "encoder.onnx"}},
      {"Parakeet decoder",
       {"decoder_joint-model.int8.onnx", "decoder_joint-model.onnx", "decoder_joint.onnx"}},
      {"Parakeet vocabulary", {"vocab.txt"}},
      {"Parakeet preprocessor", {"nemo128.onnx"}},
  };
  return rules;
}

// An unknown label gives the same empty result as a missing file.
std::optional<std::filesystem::path> find_parakeet_file(const std::filesystem::path& directory,
                                                        std::string_view label) {
  for (const auto& rule : parakeet_file_rules()) {
    if (rule.label == label) return find_first_existing(directory, rule.candidates);
  }
  return std::nullopt;
}

// The order of `names` decides: with both encoder-model.int8.onnx and encoder-model.onnx present,
// the int8 file is returned.
std::optional<std::filesystem::path> find_first_existing(const std::filesystem::path& directory,
                                                         std::span<const std::string_view> names) {
  for (const auto name : names) {
    auto candidate = directory / name;
    if (exists_any(candidate)) return candidate;
  }
  return std::nullopt;
}

// Adds at most one error per file, as each finding ends the check.
void check_model_file(const std::filesystem::path& path, std::vector<std::string>& errors) {
  const std::string text = path_to_string(path);
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) {
    errors.push_back("Missing required model file: " + text);
    return;
  }
  std::uintmax_t size = 0;
  if (std::filesystem::is_directory(status)) {
    size = 0;  // a folder has no length of its own here: it cannot be a model file
  } else {
    size = std::filesystem::file_size(path, error);
    if (error) {
      errors.push_back("Unable to inspect model file " + text + ": " + error.message());
      return;
    }
  }
  // Catches an empty file as well as a folder standing where the file should be.
  if (size == 0) {
    errors.push_back("Model file is empty: " + text);
    return;
  }
  // A Git LFS pointer is a short text file left in place of content that was not downloaded. The
  // size limit keeps real models, which are far larger, from being read into memory. A small file
  // that cannot be read adds no error.
  if (size < 1024) {
    auto content = read_whole_file(path);
    if (!content) return;
    if (is_valid_utf8(*content) && content->starts_with(kGitLfsPointerVersionLine)) {
      errors.push_back("Model file appears to be a Git LFS pointer: " + text);
    }
  }
}

// `found` is the result of find_first_existing. When it is empty there is no single file name to
// report, so the message gives the label and the directory.
void check_required_model_file(const std::optional<std::filesystem::path>& found,
                               const std::filesystem::path& directory, std::string_view label,
                               std::vector<std::string>& errors) {
  if (!found) {
    errors.push_back("Missing " + std::string(label) + " in " + path_to_string(directory));
    return;
  }
  check_model_file(*found, errors);
}

bool any_path_exists(const std::filesystem::path& base,
                     std::span<const std::string_view> relative) {
  return std::any_of(relative.begin(), relative.end(), [&](std::string_view path) {
    return exists_any(resolve_path_under(base, path));
  });
}

// Without the models folder the result is that one error, since the file checks would mostly
// repeat it. Otherwise the model and the VAD file are both checked, whatever the first check
// found.
std::vector<std::string> run_health_check(const std::filesystem::path& data_root,
                                          std::string_view configured_model_path,
                                          std::string_view engine) {
  std::vector<std::string> errors;
  const auto models = resolve_path_under(data_root, "models");
  const auto model = resolve_model_path(data_root, configured_model_path, engine);
  const auto vad = resolve_path_under(data_root, kVadRelativePath);
  if (!is_existing_directory(models)) {
    errors.push_back("Models directory not found: " + path_to_string(models));
    return errors;
  }
  // Compared in normalized form, because the engine arrives as the settings hold it. Whisper needs
  // a single file and Parakeet a directory; for another engine the model check is skipped.
  const std::string normalized = settings::normalize_transcription_engine(engine);
  if (normalized == "whisper") {
    check_model_file(model, errors);
  } else if (normalized == "parakeet") {
    if (is_existing_directory(model)) {
      // Each rule reports for itself: an empty Parakeet directory yields four errors, one per
      // required file.
      for (const auto& rule : parakeet_file_rules()) {
        check_required_model_file(find_first_existing(model, rule.candidates), model, rule.label,
                                  errors);
      }
    } else {
      errors.push_back("Missing required model directory: " + path_to_string(model));
    }
  }
  // Not tied to an engine: the VAD model is checked in each case.
  check_model_file(vad, errors);
  return errors;
}

CudaProbeEnvironment system_cuda_probe_environment() {
  CudaProbeEnvironment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    // The split is at the first equals sign, so A=b=c gives the name A and the value b=c. An entry
    // without one is skipped.
    if (equals == std::string_view::npos) continue;
    environment.variables.emplace_back(std::string(text.substr(0, equals)),
                                       std::string(text.substr(equals + 1)));
  }
  if (const char* paths = std::getenv("LD_LIBRARY_PATH"); paths != nullptr) {
    // Splits at colons and drops empty parts: "/a::/b" gives /a and /b. For the last part `colon`
    // is npos, so substr takes the whole rest and the loop ends.
    std::string_view rest(paths);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const auto part = rest.substr(0, colon);
      if (!part.empty()) environment.library_folders.emplace_back(part);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Added after the LD_LIBRARY_PATH folders. The probes just ask whether a file exists in one of
  // them, so the order affects the speed of a hit, not the answer.
  for (const char* folder : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib",
                             "/usr/lib", "/usr/local/lib", "/usr/lib/wsl/lib"}) {
    environment.library_folders.emplace_back(folder);
  }
  return environment;
}

// Settles on one folder first and then looks for the names there alone. If the chosen toolkit
// lacks them the answer is false, even when another toolkit has them.
bool detect_cuda_toolkit(std::span<const std::string_view> names,
                         const CudaProbeEnvironment& environment) {
  std::optional<std::filesystem::path> folder;
  for (const auto& [name, value] : environment.variables) {
    // The first variable whose lib64 folder exists wins, in environment order; a stale one
    // pointing to a removed toolkit is passed over. The prefix match also accepts names such as
    // CUDA_PATH_V12_4.
    if (!ascii_upper(name).starts_with("CUDA_PATH")) continue;
    const auto candidate = std::filesystem::path(value) / "lib64";
    if (is_existing_directory(candidate)) {
      folder = candidate;
      break;
    }
  }
  if (!folder && is_existing_directory(environment.toolkit_root)) {
    std::vector<std::filesystem::path> toolkits;
    std::error_code error;
    // Iterates with error codes, so a root that cannot be read ends the search instead of
    // throwing.
    for (std::filesystem::directory_iterator it(environment.toolkit_root, error), end;
         !error && it != end; it.increment(error)) {
      std::error_code type_error;
      if (it->path().filename().string().starts_with("cuda") && it->is_directory(type_error)) {
        toolkits.push_back(it->path());
      }
    }
    // Paths are compared as text, in descending order: cuda-12.4 comes before cuda-11.8, and a
    // plain cuda comes last.
    std::sort(toolkits.begin(), toolkits.end(), std::greater<>());
    for (const auto& toolkit : toolkits) {
      if (is_existing_directory(toolkit / "lib64")) {
        folder = toolkit / "lib64";
        break;
      }
    }
  }
  if (!folder) return false;
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view name) { return exists_any(*folder / name); });
}

std::vector<std::string> cuda_library_warnings(const std::filesystem::path& app_base,
                                               const CudaProbeEnvironment& environment) {
  const auto backend =
      resolve_path_under(app_base, "runtimes\\cuda\\linux-x64") / "libggml-cuda-whisper.so";
  // Without the CUDA backend beside the app, the CUDA libraries would not be used, so their
  // absence is not worth a warning.
  if (!exists_any(backend)) return {};
  // libcuda.so.1 is installed by the NVIDIA driver, not by the toolkit; its presence stands for a
  // usable NVIDIA setup.
  if (!found_in_library_folders("libcuda.so.1", environment)) return {};
  // A group counts as available when one of its names is in a library folder, under the app folder
  // or in the toolkit, tried in this order.
  auto available = [&](const std::vector<std::string_view>& group) {
    for (const auto name : group) {
      if (found_in_library_folders(name, environment)) return true;
    }
    return any_path_exists(app_base, group) || detect_cuda_toolkit(group, environment);
  };
  // All three groups are needed. One missing group or three give the same single warning, which
  // names them together.
  if (available(kCublas) && available(kCublasLt) && available(kCudaRuntime)) return {};
  return {std::string(kCudaWarning)};
}

HealthCheckResult build_health_check_result(std::string_view app_base_directory,
                                            const std::filesystem::path& data_root,
                                            const settings::AppSettings& settings,
                                            const CudaProbeEnvironment& environment) {
  HealthCheckResult result;
  result.base_directory = std::string(app_base_directory);
  result.models_directory = path_to_string(resolve_path_under(data_root, "models"));
  // Resolved from the same inputs as in run_health_check, so the path shown is the path that was
  // checked.
  result.resolved_model_path = path_to_string(
      resolve_model_path(data_root, settings.default_model_path, settings.transcription_engine));
  result.vad_model_path = path_to_string(resolve_path_under(data_root, kVadRelativePath));
  result.errors =
      run_health_check(data_root, settings.default_model_path, settings.transcription_engine);
  // The warning speaks of Whisper running on the CPU, so it is left out for Parakeet; any other
  // engine value still gets the probe.
  if (settings::normalize_transcription_engine(settings.transcription_engine) != "parakeet") {
    result.warnings =
        cuda_library_warnings(std::filesystem::path(std::string(app_base_directory)), environment);
  }
  return result;
}

HealthCheckResult build_health_check_result(std::string_view app_base_directory,
                                            const std::filesystem::path& data_root,
                                            const settings::AppSettings& settings) {
  return build_health_check_result(app_base_directory, data_root, settings,
                                   system_cuda_probe_environment());
}

std::string health_check_result_json(const HealthCheckResult& result) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("scope").string(result.scope);
  w.key("baseDirectory").string(result.base_directory);
  w.key("modelsDirectory").string(result.models_directory);
  w.key("resolvedModelPath").string(result.resolved_model_path);
  w.key("vadModelPath").string(result.vad_model_path);
  // The key is written alone here because the helper writes the array that forms its value.
  w.key("errors");
  write_string_list(w, result.errors);
  w.key("warnings");
  write_string_list(w, result.warnings);
  w.end_object();
  return out;
}

}  // namespace torvel::transcription
