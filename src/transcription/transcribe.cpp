#include "transcription/transcribe.h"

#include <fmt/format.h>

#include <memory>

#include "core/log.h"
#include "core/text.h"
#include "settings/normalize.h"
#include "transcription/accelerators.h"
#include "transcription/cloud_transcription.h"
#include "transcription/model_cache.h"

#ifdef TORVEL_HAVE_WHISPER
#include "transcription/whisper_engine.h"
#endif
#ifdef TORVEL_HAVE_ONNXRUNTIME
#include "transcription/parakeet_inference.h"
#include "transcription/parakeet_model.h"
#endif

namespace torvel::transcription {
namespace {

using Clock = std::chrono::steady_clock;

#ifdef TORVEL_HAVE_WHISPER
struct CachedWhisper {
  std::filesystem::path path;
  WhisperAccelerator accelerator = WhisperAccelerator::Auto;
  std::int32_t requested_device = -1;
  WhisperModel model;
  Clock::time_point last_use;
};
#else
struct CachedWhisper {
  std::filesystem::path path;
  Clock::time_point last_use;
};
#endif

#ifdef TORVEL_HAVE_ONNXRUNTIME
struct CachedParakeet {
  std::filesystem::path directory;
  OrtAccelerator accelerator = OrtAccelerator::Auto;
  std::unique_ptr<ParakeetModel> model;
  Clock::time_point last_use;
};
#else
struct CachedParakeet {
  std::filesystem::path directory;
  Clock::time_point last_use;
};
#endif

ModelCacheSlot<CachedWhisper>& whisper_cache() {
  static ModelCacheSlot<CachedWhisper> slot("Native Whisper model cache lock was poisoned.");
  return slot;
}

ModelCacheSlot<CachedParakeet>& parakeet_cache() {
  static ModelCacheSlot<CachedParakeet> slot("Native Parakeet model cache lock was poisoned.");
  return slot;
}

Result<TranscriptionOutput> transcribe_parakeet(const RecordedAudio& audio,
                                                const DictationSettings& settings) {
  const std::filesystem::path directory = settings.model_path;
  const auto samples = resample_to_16k(audio.samples, audio.sample_rate);
  const OrtAccelerator accelerator = parse_ort_accelerator(settings.settings.ort_accelerator);
  ort_accelerator_preference().store(accelerator);
  auto lease = parakeet_cache().lock();
  if (!lease) return fail(lease.error());
#ifdef TORVEL_HAVE_ONNXRUNTIME
  auto& cached = lease->value();
  if (!(cached && cached->directory == directory && cached->accelerator == accelerator)) {
    log_diagnostic_info(fmt::format("loading parakeet v3 model directory={} accelerator={}",
                                    settings.model_path, ort_accelerator_name(accelerator)));
    auto loaded = load_parakeet_model(directory);
    if (!loaded) {
      return fail("Failed to load native Parakeet V3 model: " + loaded.error().display());
    }
    cached.reset();
    cached = CachedParakeet{directory, accelerator,
                            std::make_unique<ParakeetModel>(std::move(*loaded)), Clock::now()};
  }
  if (!cached || !cached->model) return fail("Native Parakeet V3 model was not loaded.");
  auto result = transcribe_samples(*cached->model, samples);
  if (!result) return fail("Native Parakeet V3 transcription failed: " + result.error().display());
  cached->last_use = Clock::now();
  return TranscriptionOutput{std::string(trim(result->text)),
                             "native-parakeet-v3:" + settings.model_path, "CPU"};
#else
  return fail(
      "Failed to load native Parakeet V3 model: inference error: ONNX Runtime is not "
      "part of this build");
#endif
}

Result<TranscriptionOutput> transcribe_whisper(const RecordedAudio& audio,
                                               const DictationSettings& settings) {
  const std::filesystem::path path = settings.model_path;
  const auto samples = resample_to_16k(audio.samples, audio.sample_rate);
  std::string language(trim(settings.settings.language));
  if (language.empty()) language = "en";
  const WhisperAccelerator accelerator =
      parse_whisper_accelerator(settings.settings.whisper_accelerator);
  const std::int32_t device =
      settings.settings.whisper_gpu_device < 0 ? -1 : settings.settings.whisper_gpu_device;
  whisper_accelerator_preference().store(accelerator);
  whisper_gpu_device_preference().store(device);
  auto lease = whisper_cache().lock();
  if (!lease) return fail(lease.error());
#ifdef TORVEL_HAVE_WHISPER
  auto& cached = lease->value();
  if (!(cached && cached->path == path && cached->accelerator == accelerator &&
        cached->requested_device == device)) {
    auto loaded = load_whisper_model(path);
    if (!loaded) return fail("Failed to load native Whisper model: " + loaded.error().display());
    cached.reset();
    cached = CachedWhisper{path, accelerator, device, std::move(*loaded), Clock::now()};
  }
  if (!cached || !cached->model.context) return fail("Native Whisper model was not loaded.");
  auto text = transcribe_with_whisper(cached->model, samples, language);
  if (!text) return fail("Native Whisper transcription failed: " + text.error().display());
  cached->last_use = Clock::now();
  return TranscriptionOutput{std::move(*text), "native-whisper:" + settings.model_path,
                             cached->model.device};
#else
  return fail(
      "Failed to load native Whisper model: inference error: whisper.cpp is not part of "
      "this build");
#endif
}

template <typename Slot>
bool unload_if_idle(Slot& slot, Clock::time_point now, std::string_view what,
                    std::string_view key) {
  auto lease = slot.try_lock();
  if (!lease) return false;
  auto& cached = lease->value();
  if (!cached || now < cached->last_use) return false;
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - cached->last_use);
  if (idle < kModelIdleLimit) return false;
  std::string path;
  if constexpr (requires { cached->directory; }) {
    path = cached->directory.string();
  } else {
    path = cached->path.string();
  }
  log_diagnostic_info(
      fmt::format("unloaded idle {} model {}={} idle_secs={}", what, key, path, idle.count()));
  cached.reset();
  return true;
}

}  // namespace

Result<TranscriptionOutput> transcribe_audio(const RecordedAudio& audio,
                                             const DictationSettings& settings) {
  const std::string engine =
      settings::normalize_transcription_engine(settings.settings.transcription_engine);
  if (engine == "parakeet") return transcribe_parakeet(audio, settings);
  if (engine == "elvar") return transcribe_with_elvar(audio, settings.settings);
  return transcribe_whisper(audio, settings);
}

bool unload_idle_transcription_models(Clock::time_point now) {
  const bool parakeet = unload_if_idle(parakeet_cache(), now, "parakeet v3", "directory");
  const bool whisper = unload_if_idle(whisper_cache(), now, "whisper", "path");
  if (parakeet || whisper) {
    log_record(LogLevel::Info, kDiagnosticsTarget,
               "desktop runtime unloaded idle transcription model cache");
  }
  return parakeet || whisper;
}

bool unload_idle_transcription_models() {
  return unload_idle_transcription_models(Clock::now());
}

CachedModelInfo cached_model_info() {
  CachedModelInfo info;
  if (auto lease = whisper_cache().try_lock(); lease && lease->value()) {
    info.whisper_last_use = lease->value()->last_use;
  }
  if (auto lease = parakeet_cache().try_lock(); lease && lease->value()) {
    info.parakeet_last_use = lease->value()->last_use;
  }
  return info;
}

std::optional<Clock::time_point> idle_unload_due() {
  const CachedModelInfo info = cached_model_info();
  std::optional<Clock::time_point> oldest;
  for (const auto& last_use : {info.whisper_last_use, info.parakeet_last_use}) {
    if (last_use && (!oldest || *last_use < *oldest)) oldest = last_use;
  }
  if (!oldest) return std::nullopt;
  return *oldest + kModelIdleLimit;
}

void reset_transcription_caches_for_tests() {
  whisper_cache().reset_for_tests();
  parakeet_cache().reset_for_tests();
}

void poison_transcription_cache_for_tests(bool whisper) {
  if (whisper) {
    whisper_cache().poison();
  } else {
    parakeet_cache().poison();
  }
}

}  // namespace torvel::transcription
