#include "transcription/whisper_engine.h"

#include <fmt/format.h>
#include <whisper.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/sync_annotations.h"
#include "core/text.h"
#include "settings/data_paths.h"
#include "transcription/whisper_text.h"

namespace torvel::transcription {
namespace {

void quiet_whisper_log(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR && text != nullptr) {
    log_record(LogLevel::Error, "whisper", trim(text));
  }
}

void install_whisper_log_once() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(quiet_whisper_log, nullptr); });
}

}  // namespace

WhisperDeviceChoice choose_whisper_device(WhisperAccelerator accelerator, std::int32_t requested,
                                          const std::vector<WhisperGpuDevice>& devices) {
  WhisperDeviceChoice choice;
  choice.use_gpu = accelerator != WhisperAccelerator::Cpu;
  if (!choice.use_gpu) return choice;
  if (requested >= 0) {
    log_diagnostic_info(fmt::format("Using user-selected GPU device {}", requested));
    choice.gpu_device = requested;
    return choice;
  }
  if (const WhisperGpuDevice* best = select_whisper_gpu_device(devices)) {
    log_diagnostic_info(fmt::format("Auto-selected GPU device {} '{}' ({}, {} MB VRAM)",
                                    best->index, best->name, gpu_kind_name(best->kind),
                                    best->total_memory >> 20));
    choice.gpu_device = best->index;
  }
  return choice;
}

SpeechResult<WhisperModel> load_whisper_model(const std::filesystem::path& path) {
  install_whisper_log_once();
  const WhisperAccelerator accelerator = whisper_accelerator_preference().load();
  const std::int32_t requested = whisper_gpu_device_preference().load();
  const std::string path_text = settings::path_to_string(path);
  log_diagnostic_info(fmt::format("loading whisper model path={} accelerator={} gpu_device={}",
                                  path_text, whisper_accelerator_name(accelerator),
                                  requested < 0 ? std::string("auto") : std::to_string(requested)));
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) {
    return std::unexpected(SpeechEngineError{SpeechEngineErrorKind::ModelNotFound, path_text});
  }
  const WhisperDeviceChoice choice = choose_whisper_device(
      accelerator, requested,
      accelerator == WhisperAccelerator::Cpu || requested >= 0 ? std::vector<WhisperGpuDevice>{}
                                                               : list_whisper_gpu_devices());
  const std::string native = path.string();
  if (const auto nul = native.find('\0'); nul != std::string::npos) {
    return inference_error(
        fmt::format("A null byte was detected in a user-provided string. Index: {}", nul));
  }
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = choice.use_gpu;
  params.flash_attn = true;
  params.gpu_device = choice.gpu_device;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_n_top = -1;
  params.dtw_aheads = whisper_aheads{0, nullptr};
  params.dtw_mem_size = 134217728;
  whisper_context* context = whisper_init_from_file_with_params_no_state(native.c_str(), params);
  if (context == nullptr) return inference_error("Failed to create a new whisper context.");
  std::shared_ptr<whisper_context> shared(context, whisper_free);
  whisper_state* state = whisper_init_state(context);
  if (state == nullptr) return inference_error("Failed to create a new whisper context.");
  return WhisperModel{shared, std::shared_ptr<whisper_state>(state, whisper_free_state)};
}

int whisper_thread_count() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return static_cast<int>(std::min(4U, hardware == 0 ? 1U : hardware));
}

std::string whisper_full_error_text(int code) {
  switch (code) {
    case -1:
      return "Failed to calculate the spectrogram for some reason.";
    case 7:
      return "Failed to run the encoder.";
    case 8:
      return "Failed to run the decoder.";
    default:
      return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}",
                         code);
  }
}

SpeechResult<std::string> transcribe_with_whisper(const WhisperModel& model,
                                                  std::span<const float> samples,
                                                  std::string_view language) {
  if (samples.empty()) return inference_error("Input sample buffer was empty.");
  const std::string language_text(language);
  if (language_text.find('\0') != std::string::npos) {
    return inference_error(fmt::format(
        "A null byte was detected in a user-provided string. Index: {}", language_text.find('\0')));
  }
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  params.beam_search.beam_size = 3;
  params.beam_search.patience = -1.0F;
  params.language = language_text.c_str();
  params.translate = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  params.suppress_nst = true;
  params.no_speech_thold = 0.2F;
  params.n_threads = whisper_thread_count();
#if defined(TORVEL_TSAN)
  // ggml's workers meet at a spinning barrier that ThreadSanitizer, outside ggml's build, cannot
  // see: under it the computation stays on this thread.
  params.n_threads = 1;
#endif
  const int code = whisper_full_with_state(model.context.get(), model.state.get(), params,
                                           samples.data(), static_cast<int>(samples.size()));
  if (code != 0) return inference_error(whisper_full_error_text(code));
  std::string raw;
  const int segments = whisper_full_n_segments_from_state(model.state.get());
  for (int i = 0; i < segments; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(model.state.get(), i);
    if (text == nullptr) return inference_error("Whisper returned a null pointer.");
    if (auto bad = whisper_utf8_error(text)) return inference_error(*bad);
    raw += text;
  }
  return clean_whisper_text(trim(raw));
}

}  // namespace torvel::transcription
