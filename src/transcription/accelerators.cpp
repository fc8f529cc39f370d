/*
 * Translates accelerator choices between enum values and text, and holds the process-wide
 * preferences. The parsers fold their input first and turn unknown text into Auto, so a bad
 * setting is not reported as an error. Each name the naming functions give for a listed enum
 * value, display names included, parses back to that value. The preferences are separate atomics,
 * so reading several of them is not one consistent snapshot.
 */
#include "transcription/accelerators.h"

#include <string>

#include "core/text.h"

namespace torvel::transcription {
namespace {

// Both parsers compare against lower-case literals, so their input must pass through here: "
// Direct_ML " becomes "direct_ml" and matches.
std::string folded(std::string_view text) {
  return ascii_lower(trim(text));
}

}  // namespace

std::string_view whisper_accelerator_name(WhisperAccelerator accelerator) {
  switch (accelerator) {
    case WhisperAccelerator::Cpu:
      return "cpu";
    case WhisperAccelerator::Gpu:
      return "gpu";
    case WhisperAccelerator::Auto:
      break;
  }
  return "auto";
}

std::string_view ort_accelerator_name(OrtAccelerator accelerator) {
  switch (accelerator) {
    case OrtAccelerator::Auto:
      return "auto";
    case OrtAccelerator::Cpu:
      return "cpu";
    case OrtAccelerator::Cuda:
      return "cuda";
    case OrtAccelerator::DirectMl:
      return "directml";
    case OrtAccelerator::Rocm:
      return "rocm";
    case OrtAccelerator::CoreMl:
      return "coreml";
    case OrtAccelerator::WebGpu:
      return "webgpu";
    case OrtAccelerator::TensorRt:
      return "tensorrt";
    case OrtAccelerator::XnnPack:
      return "xnnpack";
  }
  // Reached only by a value outside the enum. With no default label above, compilers can warn when
  // a new enumerator has no case.
  return "auto";
}

std::string_view ort_accelerator_display_name(OrtAccelerator accelerator) {
  switch (accelerator) {
    case OrtAccelerator::Cuda:
      return "CUDA";
    case OrtAccelerator::TensorRt:
      return "TensorRT";
    case OrtAccelerator::Rocm:
      return "ROCm";
    case OrtAccelerator::CoreMl:
      return "CoreML";
    case OrtAccelerator::WebGpu:
      return "WebGPU";
    case OrtAccelerator::XnnPack:
      return "XNNPACK";
    default:
      // Auto, Cpu and DirectMl have no spelling of their own and show their lower-case name.
      return ort_accelerator_name(accelerator);
  }
}

WhisperAccelerator parse_whisper_accelerator(std::string_view text) {
  const std::string name = folded(text);
  if (name == "cpu" || name == "cpuonly" || name == "cpu_only") return WhisperAccelerator::Cpu;
  if (name == "gpu") return WhisperAccelerator::Gpu;
  return WhisperAccelerator::Auto;
}

OrtAccelerator parse_ort_accelerator(std::string_view text) {
  const std::string name = folded(text);
  if (name == "cpu" || name == "cpuonly" || name == "cpu_only") return OrtAccelerator::Cpu;
  if (name == "cuda") return OrtAccelerator::Cuda;
  if (name == "dml" || name == "directml" || name == "direct_ml") return OrtAccelerator::DirectMl;
  if (name == "rocm") return OrtAccelerator::Rocm;
  if (name == "coreml" || name == "core_ml") return OrtAccelerator::CoreMl;
  if (name == "webgpu" || name == "web_gpu") return OrtAccelerator::WebGpu;
  if (name == "trt" || name == "tensorrt" || name == "tensor_rt") return OrtAccelerator::TensorRt;
  if (name == "xnnpack") return OrtAccelerator::XnnPack;
  return OrtAccelerator::Auto;
}

// The local static is created on the first call, safely across threads, and the returned reference
// stays valid for callers to load from or store to.
std::atomic<WhisperAccelerator>& whisper_accelerator_preference() {
  static std::atomic<WhisperAccelerator> value{WhisperAccelerator::Auto};
  return value;
}

std::atomic<std::int32_t>& whisper_gpu_device_preference() {
  static std::atomic<std::int32_t> value{-1};
  return value;
}

std::atomic<OrtAccelerator>& ort_accelerator_preference() {
  static std::atomic<OrtAccelerator> value{OrtAccelerator::Auto};
  return value;
}

}  // namespace torvel::transcription
