#pragma once

// The parts of the setup snapshot that belong to no lower module: the local clean-up model's
// download status and the microphones. The command layer assembles the whole snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace torvel::ipc {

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
struct Table<ipc::LlmInstallStatus> {
  using T = ipc::LlmInstallStatus;
  static constexpr auto table = record<T>(
      "struct LlmInstallStatus", required("state", &T::state), required("modelId", &T::model_id),
      required("assetLabel", &T::asset_label), required("message", &T::message),
      required("targetPath", &T::target_path), required("bytesReceived", &T::bytes_received),
      required("totalBytes", &T::total_bytes), required("progress", &T::progress));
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
