#pragma once

// The parts of the setup snapshot that belong to no lower module: the language-model clean-up
// state (its catalog entries, runtime status and download status) and the microphones. The
// clean-up module fills the first; the command layer assembles the whole snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace torvel::ipc {

// One local clean-up model of the catalog and its state on this machine.
struct LlmModelSnapshot {
  std::string id;
  std::string label;
  std::string description;
  std::string quantization;
  std::string relative_path;
  std::string absolute_path;
  std::string size_label;
  std::int64_t expected_size_bytes = 0;
  bool installed = false;
  bool verified = false;
  std::string sha256;

  bool operator==(const LlmModelSnapshot&) const = default;
};

struct LlmRuntimeSnapshot {
  std::string state = "unloaded";
  std::string runtime = "local-helper";
  std::optional<std::string> model_id;
  std::optional<std::string> message;
  std::optional<std::string> loaded_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> idle_unload_at;

  bool operator==(const LlmRuntimeSnapshot&) const = default;
};

struct LlmInstallStatus {
  std::string state = "idle";
  std::optional<std::string> model_id;
  std::optional<std::string> asset_label;
  std::optional<std::string> message;
  std::optional<std::string> target_path;
  std::int64_t bytes_received = 0;
  std::optional<std::int64_t> total_bytes;
  std::optional<double> progress;

  bool operator==(const LlmInstallStatus&) const = default;
};

struct DetorvelSnapshot {
  std::string provider = "azure";  // normalised: "azure", "ollama", "local", "elvar"
  // A key can be found; the key itself never enters a snapshot.
  bool azure_api_key_configured = false;
  LlmModelSnapshot local_model;
  std::vector<LlmModelSnapshot> local_models;
  LlmRuntimeSnapshot local_runtime;
  LlmInstallStatus install;
  std::optional<std::string> last_error;

  bool operator==(const DetorvelSnapshot&) const = default;
};

// A device has no identifier but its name: `id` and `name` hold the same text.
struct AudioInputDevice {
  std::string id;
  std::string name;
  bool is_default = false;

  bool operator==(const AudioInputDevice&) const = default;
};

struct AudioSnapshot {
  std::vector<AudioInputDevice> input_devices;
  std::string selected_microphone;   // the setting as stored
  std::string effective_microphone;  // the device a dictation would use; "" when none

  bool operator==(const AudioSnapshot&) const = default;
};

}  // namespace torvel::ipc

namespace torvel::json {

template <>
struct Table<ipc::LlmModelSnapshot> {
  using T = ipc::LlmModelSnapshot;
  static constexpr auto table = record<T>(
      "struct LlmModelSnapshot", required("id", &T::id), required("label", &T::label),
      required("description", &T::description), required("quantization", &T::quantization),
      required("relativePath", &T::relative_path), required("absolutePath", &T::absolute_path),
      required("sizeLabel", &T::size_label), required("expectedSizeBytes", &T::expected_size_bytes),
      required("installed", &T::installed), required("verified", &T::verified),
      required("sha256", &T::sha256));
};

template <>
struct Table<ipc::LlmRuntimeSnapshot> {
  using T = ipc::LlmRuntimeSnapshot;
  static constexpr auto table = record<T>(
      "struct LlmRuntimeSnapshot", required("state", &T::state), required("runtime", &T::runtime),
      required("modelId", &T::model_id), required("message", &T::message),
      required("loadedAt", &T::loaded_at), required("lastUsedAt", &T::last_used_at),
      required("idleUnloadAt", &T::idle_unload_at));
};

template <>
struct Table<ipc::LlmInstallStatus> {
  using T = ipc::LlmInstallStatus;
  static constexpr auto table = record<T>(
      "struct LlmInstallStatus", required("state", &T::state), required("modelId", &T::model_id),
      required("assetLabel", &T::asset_label), required("message", &T::message),
      required("targetPath", &T::target_path), required("bytesReceived", &T::bytes_received),
      required("totalBytes", &T::total_bytes), required("progress", &T::progress));
};

template <>
struct Table<ipc::DetorvelSnapshot> {
  using T = ipc::DetorvelSnapshot;
  static constexpr auto table =
      record<T>("struct DetorvelSnapshot", required("provider", &T::provider),
                required("azureApiKeyConfigured", &T::azure_api_key_configured),
                required("localModel", &T::local_model), required("localModels", &T::local_models),
                required("localRuntime", &T::local_runtime), required("install", &T::install),
                required("lastError", &T::last_error));
};

template <>
struct Table<ipc::AudioInputDevice> {
  using T = ipc::AudioInputDevice;
  static constexpr auto table =
      record<T>("struct AudioInputDevice", required("id", &T::id), required("name", &T::name),
                required("isDefault", &T::is_default));
};

template <>
struct Table<ipc::AudioSnapshot> {
  using T = ipc::AudioSnapshot;
  static constexpr auto table =
      record<T>("struct AudioSnapshot", required("inputDevices", &T::input_devices),
                required("selectedMicrophone", &T::selected_microphone),
                required("effectiveMicrophone", &T::effective_microphone));
};

}  // namespace torvel::json
