#include <ggml-backend.h>

#include <fmt/format.h>

#include "core/text.h"
#include "transcription/whisper_engine.h"

namespace torvel::transcription {

std::string_view gpu_kind_name(GpuKind kind) {
  return kind == GpuKind::Dedicated ? "Dedicated" : "Integrated";
}

std::vector<WhisperGpuDevice> list_whisper_gpu_devices() {
  std::vector<WhisperGpuDevice> devices;
  const std::size_t count = ggml_backend_dev_count();
  for (std::size_t i = 0; i < count; ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    if (device == nullptr) continue;
    const auto type = ggml_backend_dev_type(device);
    if (type != GGML_BACKEND_DEVICE_TYPE_GPU && type != GGML_BACKEND_DEVICE_TYPE_IGPU) continue;
    WhisperGpuDevice entry;
    entry.index = static_cast<std::int32_t>(devices.size());
    entry.kind = type == GGML_BACKEND_DEVICE_TYPE_GPU ? GpuKind::Dedicated : GpuKind::Integrated;
    const char* description = ggml_backend_dev_description(device);
    entry.name =
        description != nullptr ? utf8_lossy(description) : fmt::format("GPU {}", entry.index);
    std::size_t free = 0;
    std::size_t total = 0;
    ggml_backend_dev_memory(device, &free, &total);
    entry.free_memory = free;
    entry.total_memory = total;
    devices.push_back(std::move(entry));
  }
  return devices;
}

const WhisperGpuDevice* select_whisper_gpu_device(const std::vector<WhisperGpuDevice>& devices) {
  const WhisperGpuDevice* best = nullptr;
  for (const auto& device : devices) {
    if (best == nullptr ||
        (device.kind == GpuKind::Dedicated && best->kind == GpuKind::Integrated) ||
        (device.kind == best->kind && device.total_memory >= best->total_memory)) {
      best = &device;
    }
  }
  return best;
}

}  // namespace torvel::transcription
