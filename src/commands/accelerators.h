#pragma once

// The accelerator names this build offers for each speech engine and the GPUs the whisper engine
// can use.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/command_results.h"

namespace torvel::commands {

// "auto" plus the supported names, sorted by bytes, without duplicates.
std::vector<std::string> accelerator_names(std::span<const std::string_view> supported);

struct GpuDeviceInfo {
  std::int32_t id = 0;
  std::string name;
  std::uint64_t total_memory_bytes = 0;
};
// Whole MiB, truncated.
ipc::GpuDeviceOption gpu_device_option(const GpuDeviceInfo& device);

// The answer of `get_available_accelerators` for this build, with the devices given.
ipc::AvailableAccelerators available_accelerators(const std::vector<GpuDeviceInfo>& devices);
// The same with the whisper engine's own device list (asked only when the processor has FMA).
ipc::AvailableAccelerators available_accelerators();

}  // namespace torvel::commands
