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

#include "core/cpu_budget.h"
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

// The options a session gets for an accelerator, as plain values. A transcription is a chain of
// short runs, one at a time: the operators of one run go one after another, each split over the
// shared pool's threads.
struct OnnxSessionSettings {
  bool sequential_execution = true;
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

// The thread pool every session shares: its threads (the calling one included) from the
// processors the process may use, and whether idle workers spin before they sleep.
struct OnnxThreading {
  int intra_op_threads = 1;
  bool allow_spinning = false;
};
OnnxThreading onnx_threading(const CpuBudget& budget);

// The process's one runtime environment, with the pool `onnx_threading` sizes for this process.
Ort::Env& onnx_environment();

}  // namespace torvel::transcription
