#pragma once

// Records that only travel as the answer of one command: the accelerator choices with the GPU
// devices. (The cloud and Ollama model lists are the clean-up module's records.)

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace torvel::ipc {

struct GpuDeviceOption {
  std::int32_t id = 0;
  std::string name;
  std::uint64_t total_vram_mb = 0;

  bool operator==(const GpuDeviceOption&) const = default;
};

struct AvailableAccelerators {
  std::vector<std::string> whisper;
  std::vector<std::string> ort;
  std::vector<GpuDeviceOption> gpu_devices;

  bool operator==(const AvailableAccelerators&) const = default;
};

std::string available_accelerators_json(const AvailableAccelerators& accelerators);

}  // namespace torvel::ipc

namespace torvel::json {

template <>
struct Table<ipc::GpuDeviceOption> {
  using T = ipc::GpuDeviceOption;
  static constexpr auto table =
      record<T>("struct GpuDeviceOption", required("id", &T::id), required("name", &T::name),
                required("totalVramMb", &T::total_vram_mb));
};

template <>
struct Table<ipc::AvailableAccelerators> {
  using T = ipc::AvailableAccelerators;
  static constexpr auto table =
      record<T>("struct AvailableAccelerators", required("whisper", &T::whisper),
                required("ort", &T::ort), required("gpuDevices", &T::gpu_devices));
};

}  // namespace torvel::json
