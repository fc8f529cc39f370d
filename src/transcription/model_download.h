#pragma once

// Speech-model installs: every file of a catalog preset (and the shared voice-activity model)
// streamed from the model hub into the data folder on the thread "Torvel.Models.Install", with
// resume, a disk-space check, cancellation and progress in the shared install status.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/thread.h"
#include "transcription/model_catalog.h"

namespace torvel::transcription {

struct ModelInstallJob {
  std::filesystem::path data_root;
  std::string id;
  std::string engine;
  std::string label;
  std::string relative_path;
  std::vector<PresetAsset> assets;
  bool use_as_default = false;
  PresetAsset vad = vad_asset();
  // A connection, or a body that sends nothing, is given up after this long.
  std::chrono::seconds network_timeout{30};
};

ModelInstallJob install_job_for(const std::filesystem::path& data_root,
                                const ModelPresetDefinition& preset, bool use_as_default);

// Bytes free to this user in the file system holding `folder`; nothing when it cannot be asked.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder);
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// Fails with "Not enough disk space for this model. ..." when the bytes still needed plus a
// 100 MiB margin do not fit; succeeds when the total is unknown or the probe has no answer.
Result<void> ensure_disk_space(const std::filesystem::path& target, bool total_known,
                               std::uint64_t total, std::uint64_t present,
                               const FreeSpaceProbe& probe = free_disk_bytes);

// The most a body without an announced length may bring: well above the largest model file.
inline constexpr std::uint64_t kMaxUnannouncedModelBytes = 4ULL * 1024 * 1024 * 1024;

struct AssetDownload {
  std::string label;
  std::string url;
  std::filesystem::path target;
  std::string preset_id;
  std::string message;
  std::chrono::seconds network_timeout{30};
  std::uint64_t max_unannounced_bytes = kMaxUnannouncedModelBytes;
  FreeSpaceProbe free_space = free_disk_bytes;
};

// Streams one file to "<target>.download" (resuming it when the server confirms the range of the
// same file version) and renames it over the target once every announced byte is on disk: each
// write, the flush to disk and the close are checked, and the file's length must match. A partial
// file that the server says already holds the whole file (416 with its exact length) is complete;
// any other 416 to a resume drops the partial file and starts over. A body without a length is
// bounded by `max_unannounced_bytes` and by the free space, checked as it grows.
Result<void> download_model_asset(const AssetDownload& download);

// The body of "Torvel.Models.Install"; its outcome is the final install status.
void install_model_preset_worker(ModelInstallJob job);

// What the install command does: refuses while a download runs, publishes "Starting download..."
// and starts the worker thread.
Result<NamedThread> begin_model_install(ModelInstallJob job);

// What the cancel command does: only while a download runs.
Result<void> cancel_model_install();

}  // namespace torvel::transcription
