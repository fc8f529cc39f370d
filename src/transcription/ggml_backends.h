#pragma once

// ggml's compute backends for this process. The prebuilt ggml loads them at run time from the
// folder of its own library: the CPU library that suits this processor (scored by each variant
// itself) and, only when a caller may use the GPU, the Vulkan backend. A missing Vulkan loader,
// no driver, no device or a failing driver leave the CPU alone in the registry.

#include <cstdint>
#include <string>
#include <vector>

namespace torvel::transcription {

enum class GgmlBackendUse { CpuOnly, WithGpu };

struct GgmlBackendSummary {
  // Where the backends were loaded from; empty for a ggml with built-in backends only.
  std::string folder;
  // The CPU library chosen for this processor ("libggml-cpu-haswell.so"); empty when built in.
  std::string cpu_library;
  // The CPU device's description, empty when none is registered.
  std::string cpu;
  // Whether the GPU backends were asked for yet.
  bool gpu_tried = false;
  // "<backend name> <description> (<total MiB> MiB)" for each GPU, in registry order.
  std::vector<std::string> gpus;
  // ggml's own words for why no GPU was registered, when it gave any ("No devices found.").
  std::string gpu_note;
};

struct GgmlBackendLoad {
  GgmlBackendSummary summary;
  // True for the call that loaded something new: the caller logs the summary then.
  bool changed = false;
};

// Loads what `use` needs and was not loaded before. Thread-safe; never fails.
GgmlBackendLoad ensure_ggml_backends(GgmlBackendUse use);

// The one log line for the summary: the devices found, or that everything runs on the CPU.
std::string ggml_backend_log_line(const GgmlBackendSummary& summary);

enum class GpuKind { Dedicated, Integrated };

struct WhisperGpuDevice {
  std::int32_t index = 0;  // among the registry's GPUs, in its order
  std::string name;
  std::uint64_t total_memory = 0;
  std::uint64_t free_memory = 0;
  GpuKind kind = GpuKind::Dedicated;
};

// The GPUs in ggml's backend registry now, in registry order; loads nothing.
std::vector<WhisperGpuDevice> registered_gpu_devices();
// Dedicated beats integrated, more memory beats less, of equals the later one; nothing when empty.
// The speech model and the clean-up helper both choose by it.
const WhisperGpuDevice* select_whisper_gpu_device(const std::vector<WhisperGpuDevice>& devices);

}  // namespace torvel::transcription
