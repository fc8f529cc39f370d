/*
 * Builds ONNX Runtime sessions that share one environment and thread pool. `create_onnx_session`
 * reads the accelerator preference, turns it into plain settings, applies them to the session
 * options, loads the model and records its declared inputs and outputs, which callers use to check
 * shapes and to request outputs by name. The environment must exist before a session does, since
 * sessions have no threads of their own. Failures while creating a session, exceptions included,
 * come back as an error result.
 */
#include "transcription/onnx_session.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "core/log.h"
#include "core/sync_annotations.h"
#include "settings/data_paths.h"

namespace torvel::transcription {
namespace {

constexpr std::string_view kQuantization = "int8";
// A run's work is split over at most this many threads.
constexpr int kMostOnnxThreads = 4;

std::string_view type_name(const OnnxValueInfo& info) {
  if (!info.is_tensor) return "non-tensor";
  switch (info.element_type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return "tensor(float)";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return "tensor(int64)";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return "tensor(int32)";
    default:
      return "tensor(other)";
  }
}

// Float values with dimensions {-1, 128} read "tensor(float)[-1,128]"; a non-tensor has no
// dimensions here and reads "non-tensor[]".
std::string describe(const OnnxValueInfo& info) {
  std::string dims;
  for (std::size_t i = 0; i < info.dimensions.size(); ++i) {
    if (i > 0) dims += ',';
    dims += std::to_string(info.dimensions[i]);
  }
  return fmt::format("{}[{}]", type_name(info), dims);
}

// Shape and element type are read only for a tensor, so a sequence or map keeps the defaults, and
// readers must test `is_tensor` before using the dimensions.
OnnxValueInfo value_info(std::string name, const Ort::TypeInfo& type) {
  OnnxValueInfo info;
  info.name = std::move(name);
  if (type.GetONNXType() == ONNX_TYPE_TENSOR) {
    auto tensor = type.GetTensorTypeAndShapeInfo();
    info.is_tensor = true;
    info.element_type = tensor.GetElementType();
    info.dimensions = tensor.GetShape();
  }
  return info;
}

void log_line(LogLevel level, std::string_view message) {
  log_record(level, "torvel_transcription::onnx", message);
}

}  // namespace

OnnxThreading onnx_threading(const CpuBudget& budget) {
  OnnxThreading threading;
  threading.intra_op_threads = compute_threads(budget, kMostOnnxThreads);
#if defined(TORVEL_TSAN)
  // ONNX Runtime's worker threads hand their results back through spinning atomics in a library
  // built without ThreadSanitizer, so every tensor they fill looks unordered against the caller
  // reading it. Under the sanitizer a run stays on the caller's thread, where it is ordered.
  threading.intra_op_threads = 1;
#endif
  return threading;
}

// Built on first use under the lock. If construction throws, the pointer stays null and the next
// call tries again. The pointer is not reset afterwards, so the reference stays valid once the
// lock is released.
Ort::Env& onnx_environment() {
  static std::mutex mutex;
  static std::unique_ptr<Ort::Env> environment;
  std::lock_guard<std::mutex> lock(mutex);
  if (!environment) {
    // One pool for every session, sized by the processors this process may use.
    const OnnxThreading plan = onnx_threading(process_cpu_topology());
    // Sessions call `DisablePerSessionThreads`, which the runtime accepts only with an environment
    // created with global pool options like these.
    Ort::ThreadingOptions threading;
    threading.SetGlobalIntraOpNumThreads(plan.intra_op_threads);
    // The operators of a run go one after another, so more threads for running them side by side
    // would have no work.
    threading.SetGlobalInterOpNumThreads(1);
    threading.SetGlobalSpinControl(plan.allow_spinning ? 1 : 0);
    environment = std::make_unique<Ort::Env>(threading, ORT_LOGGING_LEVEL_ERROR, "torvel");
  }
  return *environment;
}

// DirectML requires sequential execution and no memory pattern, hence its own case. Auto and Cpu
// keep the defaults, and the remaining accelerators ask for the fallback warning.
OnnxSessionSettings onnx_session_settings(OrtAccelerator accelerator) {
  OnnxSessionSettings settings;
  switch (accelerator) {
    case OrtAccelerator::DirectMl:
      settings.sequential_execution = true;
      settings.memory_pattern = false;
      settings.try_directml = true;
      break;
    case OrtAccelerator::Auto:
    case OrtAccelerator::Cpu:
      break;
    default:
      settings.warn_missing_provider = true;
      break;
  }
  return settings;
}

std::filesystem::path resolve_quantized_model_path(const std::filesystem::path& directory,
                                                   std::string_view base_name) {
  const auto candidate = directory / fmt::format("{}.{}.onnx", base_name, kQuantization);
  std::error_code error;
  const auto status = std::filesystem::status(candidate, error);
  // A failed status query is treated like a missing file, so a folder that cannot be read also
  // leads to the plain name.
  if (error || !std::filesystem::exists(status)) {
    log_line(LogLevel::Warn,
             fmt::format("{} model not found at {}, falling back to {}.onnx", kQuantization,
                         settings::path_to_string(candidate), base_name));
    return directory / fmt::format("{}.onnx", base_name);
  }
  log_line(LogLevel::Info,
           fmt::format("Loading {} model: {}", kQuantization, settings::path_to_string(candidate)));
  return candidate;
}

Result<OnnxSession> create_onnx_session(const std::filesystem::path& model_file) {
  // Read once, so the settings and the warning below speak of the same accelerator even if the
  // preference changes meanwhile.
  const OrtAccelerator accelerator = ort_accelerator_preference().load();
  const OnnxSessionSettings plan = onnx_session_settings(accelerator);
  try {
    Ort::Env& environment = onnx_environment();
    Ort::SessionOptions options;
#if ORT_API_VERSION >= 22
    options.SetEpSelectionPolicy(OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY);
#else
    // A session is created per model file, so the flag keeps this to one line per process.
    static std::once_flag logged;
    std::call_once(logged, [] {
      log_line(LogLevel::Info, "onnx runtime has no device selection policy; using its defaults");
    });
#endif
    options.SetGraphOptimizationLevel(ORT_ENABLE_LAYOUT);
    options.SetExecutionMode(plan.sequential_execution ? ORT_SEQUENTIAL : ORT_PARALLEL);
    if (!plan.memory_pattern) options.DisableMemPattern();
    // The environment's pool runs every session's work.
    options.DisablePerSessionThreads();
    // The DirectML provider is not part of this build: its registration is skipped silently, as
    // a failed registration is. The CPU entry only switches the arena off.
    options.DisableCpuMemArena();
    if (plan.warn_missing_provider) {
      log_line(LogLevel::Warn,
               fmt::format("Accelerator set to {} but its execution provider is not built in; "
                           "falling back to CPU",
                           ort_accelerator_display_name(accelerator)));
    }
    std::error_code error;
    if (!std::filesystem::exists(model_file, error)) {
      return fail(fmt::format("File at `{}` does not exist", settings::path_to_string(model_file)));
    }
    OnnxSession result;
    result.session = std::make_unique<Ort::Session>(environment, model_file.c_str(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < result.session->GetInputCount(); ++i) {
      // The name is freed through the allocator when `name` goes out of scope; `value_info` keeps
      // its own copy in a string.
      auto name = result.session->GetInputNameAllocated(i, allocator);
      result.inputs.push_back(value_info(name.get(), result.session->GetInputTypeInfo(i)));
      log_line(LogLevel::Info,
               fmt::format("Model input: name={}, type={}", result.inputs.back().name,
                           describe(result.inputs.back())));
    }
    // The order of these entries matters: a run asks for outputs in this order and pairs the
    // returned values with the names by index.
    for (std::size_t i = 0; i < result.session->GetOutputCount(); ++i) {
      auto name = result.session->GetOutputNameAllocated(i, allocator);
      result.outputs.push_back(value_info(name.get(), result.session->GetOutputTypeInfo(i)));
      log_line(LogLevel::Info,
               fmt::format("Model output: name={}, type={}", result.outputs.back().name,
                           describe(result.outputs.back())));
    }
    return result;
  } catch (const Ort::Exception& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace torvel::transcription
