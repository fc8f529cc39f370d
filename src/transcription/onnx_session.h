#pragma once

// ONNX Runtime sessions for the Parakeet models, configured by the process-wide accelerator
// preference. This build has only the CPU execution provider.

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "transcription/accelerators.h"

namespace torvel::transcription {

struct OnnxValueInfo {
  std::string name;
  bool is_tensor = false;
  ONNXTensorElementDataType element_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<std::int64_t> dimensions;  // negative for a symbolic dimension
};

struct OnnxSession {
  std::unique_ptr<Ort::Session> session;
  std::vector<OnnxValueInfo> inputs;
  std::vector<OnnxValueInfo> outputs;
};

// The options a session gets for an accelerator, as plain values.
struct OnnxSessionSettings {
  bool sequential_execution = false;
  bool memory_pattern = true;
  bool cpu_memory_arena = false;
  bool try_directml = false;
  bool warn_missing_provider = false;
};
OnnxSessionSettings onnx_session_settings(OrtAccelerator accelerator);

// "<dir>/<base>.int8.onnx" when it exists, else "<dir>/<base>.onnx" (not tested) after a warning.
std::filesystem::path resolve_quantized_model_path(const std::filesystem::path& directory,
                                                   std::string_view base_name);

// The session for a model file under `ort_accelerator_preference`; the error is the runtime's
// message ("File at `<path>` does not exist" for a missing file).
Result<OnnxSession> create_onnx_session(const std::filesystem::path& model_file);

// The process's one runtime environment.
Ort::Env& onnx_environment();

}  // namespace torvel::transcription
