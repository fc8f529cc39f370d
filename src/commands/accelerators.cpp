#include "commands/accelerators.h"

#include <algorithm>
#include <array>

#include "transcription/whisper_engine.h"

namespace torvel::commands {
namespace {

// whisper runs on the CPU, and on a GPU through ggml's Vulkan backend when the build has it.
// ONNX Runtime's Linux library here has no GPU execution provider: its CPU only.
constexpr std::array<std::string_view, 2> kWhisperWithGpu = {"cpu", "gpu"};
constexpr std::array<std::string_view, 1> kCpuOnly = {"cpu"};
constexpr std::array<std::string_view, 1> kOrtSupported = {"cpu"};

std::span<const std::string_view> whisper_supported() {
  if (transcription::whisper_gpu_built_in()) return kWhisperWithGpu;
  return kCpuOnly;
}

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
  answer.whisper = accelerator_names(whisper_supported());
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
