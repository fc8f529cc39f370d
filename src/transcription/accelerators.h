#pragma once

// Accelerator choices of the two local engines, read from the settings, and the process-wide
// preferences the loaders read. This build runs on the CPU only: GPU choices fall back to it.

#include <atomic>
#include <cstdint>
#include <string_view>

namespace torvel::transcription {

enum class WhisperAccelerator { Auto, Cpu, Gpu };
enum class OrtAccelerator { Auto, Cpu, Cuda, DirectMl, Rocm, CoreMl, WebGpu, TensorRt, XnnPack };

// "auto", "cpu", "gpu".
std::string_view whisper_accelerator_name(WhisperAccelerator accelerator);
// "auto", "cpu", "cuda", "directml", "rocm", "coreml", "webgpu", "tensorrt", "xnnpack".
std::string_view ort_accelerator_name(OrtAccelerator accelerator);
// "CUDA", "TensorRT", "ROCm", "CoreML", "WebGPU", "XNNPACK" (others: their lower-case name).
std::string_view ort_accelerator_display_name(OrtAccelerator accelerator);

// Trimmed, ASCII lower-cased: "cpu"/"cpuonly"/"cpu_only" → cpu, "gpu" → gpu, else auto.
WhisperAccelerator parse_whisper_accelerator(std::string_view text);
// Trimmed, ASCII lower-cased, by the alias table; anything unknown → auto.
OrtAccelerator parse_ort_accelerator(std::string_view text);

// Process-wide preferences, set by the dispatch before each model load.
std::atomic<WhisperAccelerator>& whisper_accelerator_preference();
std::atomic<std::int32_t>& whisper_gpu_device_preference();
std::atomic<OrtAccelerator>& ort_accelerator_preference();

}  // namespace torvel::transcription
