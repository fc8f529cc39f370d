/*
 * Loads whisper models and runs transcriptions on them. Loading reads the accelerator and device
 * preferences, picks a device, creates the context and its decoding state, and warms a GPU up by
 * sending silence through the ordinary transcription path. Each transcription writes its result
 * into the model's one state and reads the segments back from there, so calls that share a model
 * must not overlap. Failures come back as error values with a message.
 */
#include "transcription/whisper_engine.h"

#include <fmt/format.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>

#include "core/cpu_budget.h"
#include "core/log.h"
#include "core/sync_annotations.h"
#include "core/text.h"
#include "settings/data_paths.h"
#include "transcription/whisper_decoding.h"
#include "transcription/whisper_text.h"

namespace torvel::transcription {
namespace {

// whisper.cpp's own default ceiling: its decoding gains nothing from more.
constexpr int kMostWhisperThreads = 4;

// Receives whisper.cpp's log lines and passes on errors alone; other levels are dropped. The text
// is trimmed because the library ends its lines with a newline.
void quiet_whisper_log(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR && text != nullptr) {
    log_record(LogLevel::Error, "whisper", trim(text));
  }
}

// The log callback is one setting for the whole process, so it is set a single time however many
// models are loaded. The load calls this first, so that errors from creating the context already
// go through it.
void install_whisper_log_once() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(quiet_whisper_log, nullptr); });
}

}  // namespace

// Vulkan compiles each compute pipeline when it first runs (tens of seconds on a CPU driver,
// lavapipe): one pass over a second of silence at load pays that here, not in a transcription.
void warm_up_on_gpu(const WhisperModel& model) {
  const auto started = std::chrono::steady_clock::now();
  const std::vector<float> silence(16000, 0.0F);
  // The outcome is only logged: a failed warm-up does not fail the load. Naming the language
  // spares the pass a language detection.
  const auto result = transcribe_with_whisper(model, silence, "en");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  log_diagnostic_info(fmt::format("whisper gpu warm-up device={} elapsed_ms={} ok={}", model.device,
                                  elapsed, result.has_value()));
}

WhisperDeviceChoice choose_whisper_device(WhisperAccelerator accelerator, std::int32_t requested,
                                          const std::vector<WhisperGpuDevice>& devices) {
  WhisperDeviceChoice choice;
  choice.use_gpu = accelerator != WhisperAccelerator::Cpu;
  if (!choice.use_gpu) return choice;
  // A requested index is taken as it is, without a look at the device list; a negative one means
  // automatic choice.
  if (requested >= 0) {
    log_diagnostic_info(fmt::format("Using user-selected GPU device {}", requested));
    choice.gpu_device = requested;
    return choice;
  }
  // If no device is selected, use_gpu stays true and gpu_device stays 0. With an empty list the
  // label then reads "CPU".
  if (const WhisperGpuDevice* best = select_whisper_gpu_device(devices)) {
    log_diagnostic_info(fmt::format("Auto-selected GPU device {} '{}' ({}, {} MB VRAM)",
                                    best->index, best->name, gpu_kind_name(best->kind),
                                    best->total_memory >> 20));
    choice.gpu_device = best->index;
  }
  return choice;
}

std::string whisper_device_label(const WhisperDeviceChoice& choice,
                                 const std::vector<WhisperGpuDevice>& devices) {
  if (!choice.use_gpu) return "CPU";
  // Looks the chosen index up in the list rather than relying on use_gpu alone. An index that is
  // not listed is labelled "CPU", and the load then skips the warm-up, since it goes by this
  // label.
  for (const auto& device : devices) {
    if (device.index == choice.gpu_device) {
      return fmt::format("GPU {}: {}", device.index, device.name);
    }
  }
  return "CPU";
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
  // The overload with an error code does not throw; a path that cannot be examined is reported
  // like one that does not exist.
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) {
    return std::unexpected(SpeechEngineError{SpeechEngineErrorKind::ModelNotFound, path_text});
  }
  // The CPU accelerator never loads the GPU backends.
  const std::vector<WhisperGpuDevice> devices = accelerator == WhisperAccelerator::Cpu
                                                    ? std::vector<WhisperGpuDevice>{}
                                                    : list_whisper_gpu_devices();
  // Listing the GPUs is what loads the backends in the other case. Here no list was made, so the
  // CPU backend has to be loaded before the context is created.
  if (accelerator == WhisperAccelerator::Cpu) use_ggml_backends(false);
  // A requested device needs no selection, so the choice gets an empty list; the full list is
  // still used for the label below.
  const WhisperDeviceChoice choice = choose_whisper_device(
      accelerator, requested, requested >= 0 ? std::vector<WhisperGpuDevice>{} : devices);
  const std::string native = path.string();
  // c_str() ends at the first null byte, so a path with one inside would open a different, shorter
  // name.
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
  // Loads the model without a decoding state; the state is created separately below and kept
  // beside the context.
  whisper_context* context = whisper_init_from_file_with_params_no_state(native.c_str(), params);
  if (context == nullptr) return inference_error("Failed to create a new whisper context.");
  // Ownership passes to the shared pointer at once, so the early return for a missing state also
  // frees the context.
  std::shared_ptr<whisper_context> shared(context, whisper_free);
  whisper_state* state = whisper_init_state(context);
  if (state == nullptr) return inference_error("Failed to create a new whisper context.");
  WhisperModel model{shared, std::shared_ptr<whisper_state>(state, whisper_free_state),
                     whisper_device_label(choice, devices)};
  // Runs last because the warm-up needs the finished model, with both context and state.
  if (model.device != "CPU") warm_up_on_gpu(model);
  return model;
}

int whisper_thread_count() {
  // Read each time: a mask set on the running process (taskset -p) counts from the next one.
  return compute_threads(read_cpu_topology(), kMostWhisperThreads);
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

// Decodes the samples into the model's state, joins the segment texts and cleans the result. An
// error in one segment fails the whole call; no partial text is returned.
SpeechResult<std::string> transcribe_with_whisper(const WhisperModel& model,
                                                  std::span<const float> samples,
                                                  std::string_view language) {
  if (samples.empty()) return inference_error("Input sample buffer was empty.");
  // The view need not end with a null byte, and the parameters keep only a pointer. This copy
  // supplies the terminator and lives until the decoding is done.
  const std::string language_text(language);
  if (language_text.find('\0') != std::string::npos) {
    return inference_error(fmt::format(
        "A null byte was detected in a user-provided string. Index: {}", language_text.find('\0')));
  }
  whisper_full_params params =
      whisper_decoding_params(language_text.c_str(), whisper_thread_count());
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
    // Each segment is checked by itself, so the index in the message counts from the start of that
    // segment.
    if (auto bad = whisper_utf8_error(text)) return inference_error(*bad);
    raw += text;
  }
  // Cleaning runs on the joined text because it works by lines, and a line need not end where a
  // segment does.
  return clean_whisper_text(trim(raw));
}

}  // namespace torvel::transcription
