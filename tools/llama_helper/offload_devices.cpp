/*
 * Picks the device that takes the model's layers, from an environment setting and ggml's device
 * registry. The setting is tried as "cpu", then as a position among the GPUs, and otherwise the
 * speech model's choice decides. The result holds at most one device followed by the null pointer
 * that ends the list for llama.cpp.
 */
#include "offload_devices.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "transcription/ggml_backends.h"

namespace torvel::llama_helper {
namespace {

// The registry's GPUs, in the order ggml lists them (the order of registered_gpu_devices).
std::vector<ggml_backend_dev_t> registered_gpus() {
  // Other device types are left out, so a setting of "1" means the second GPU, not the second
  // registry entry.
  std::vector<ggml_backend_dev_t> gpus;
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    if (device == nullptr) continue;
    const auto type = ggml_backend_dev_type(device);
    if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) {
      gpus.push_back(device);
    }
  }
  return gpus;
}

// The whole text must be a number: "1" gives 1, while "1x", "-1", empty text or a value too large
// gives nothing.
std::optional<std::size_t> number_in(std::string_view text) {
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

std::optional<std::string_view> device_setting() {
  const char* setting = std::getenv(kDeviceVariable);
  if (setting == nullptr) return std::nullopt;
  return std::string_view(setting);
}

bool cpu_only(std::optional<std::string_view> setting) {
  return setting && *setting == "cpu";
}

std::vector<ggml_backend_dev_t> offload_devices(std::optional<std::string_view> setting) {
  // A list with only the end marker names no device, whereas a null devices parameter would let
  // llama.cpp use all it finds.
  if (cpu_only(setting)) return {nullptr};
  const auto gpus = registered_gpus();
  if (gpus.empty()) return {nullptr};
  if (setting) {
    if (auto number = number_in(*setting); number && *number < gpus.size()) {
      return {gpus[*number], nullptr};
    }
  }
  // The speech model's own rule; a number that names no GPU chooses as "auto" does.
  const auto listed = transcription::registered_gpu_devices();
  const auto* best = transcription::select_whisper_gpu_device(listed);
  // Without a pick the first GPU is used, and so it is when the index lies beyond the list
  // gathered here.
  const auto index = static_cast<std::size_t>(best != nullptr ? best->index : 0);
  return {index < gpus.size() ? gpus[index] : gpus.front(), nullptr};
}

}  // namespace torvel::llama_helper
