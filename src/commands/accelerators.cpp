#include "commands/accelerators.h"

#include <algorithm>
#include <array>

#include "transcription/whisper_engine.h"

namespace torvel::commands {
namespace {

// This build runs both engines on the CPU only (no Vulkan or GPU execution providers).
constexpr std::array<std::string_view, 1> kWhisperSupported = {"cpu"};
constexpr std::array<std::string_view, 1> kOrtSupported = {"cpu"};

bool processor_has_fma() {
  // libgcc reports FMA only when the system has also enabled the AVX register state.
  return __builtin_cpu_supports("fma");
}

}  // namespace

std::vector<std::string> accelerator_names(std::span<const std::string_view> supported) {
  std::vector<std::string> names = {"auto"};
  for (auto name : supported)
    names.emplace_back(name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

ipc::GpuDeviceOption gpu_device_option(const GpuDeviceInfo& device) {
  return ipc::GpuDeviceOption{device.id, device.name, device.total_memory_bytes >> 20};
}

ipc::AvailableAccelerators available_accelerators(const std::vector<GpuDeviceInfo>& devices) {
  ipc::AvailableAccelerators answer;
  answer.whisper = accelerator_names(kWhisperSupported);
  answer.ort = accelerator_names(kOrtSupported);
  for (const auto& device : devices)
    answer.gpu_devices.push_back(gpu_device_option(device));
  return answer;
}

ipc::AvailableAccelerators available_accelerators() {
  std::vector<GpuDeviceInfo> devices;
  if (processor_has_fma()) {
    for (const auto& device : transcription::list_whisper_gpu_devices()) {
      devices.push_back(GpuDeviceInfo{device.index, device.name, device.total_memory});
    }
  }
  return available_accelerators(devices);
}

}  // namespace torvel::commands
