/*
 * Wraps the backend loading for callers that want its result logged or the GPUs listed.
 */
#include "core/log.h"
#include "transcription/ggml_backends.h"
#include "transcription/whisper_engine.h"

namespace torvel::transcription {

std::string_view gpu_kind_name(GpuKind kind) {
  return kind == GpuKind::Dedicated ? "Dedicated" : "Integrated";
}

bool whisper_gpu_built_in() {
#if defined(TORVEL_GGML_BACKEND_DL)
  return true;
#else
  return false;
#endif
}

void use_ggml_backends(bool with_gpu) {
  const GgmlBackendLoad load =
      ensure_ggml_backends(with_gpu ? GgmlBackendUse::WithGpu : GgmlBackendUse::CpuOnly);
  // Logs once per loading step, not per call, because `changed` is false when nothing was left to
  // do.
  if (load.changed) log_diagnostic_info(ggml_backend_log_line(load.summary));
}

std::vector<WhisperGpuDevice> list_whisper_gpu_devices() {
  // Must come first: the listing below reads the registry without loading.
  use_ggml_backends(true);
  return registered_gpu_devices();
}

}  // namespace torvel::transcription
