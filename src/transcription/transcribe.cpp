/*
 * Routes a recording to the Parakeet, whisper or cloud engine and manages the two local models,
 * each kept in a process-wide slot of its own. A local transcription resamples the audio, locks
 * the slot, has the ensure function load the model if the slot holds a different one, and runs
 * inference with the slot still locked. A load can also be claimed ahead: the claim carries the
 * lock until the load has run or the claim is dropped. Idle unloading and the cache queries only
 * try the lock, so they pass over a slot in use.
 */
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

// A cached model is found again by what it was loaded for: its file or folder and the accelerator
// (and for whisper the GPU) the settings asked for.
struct CachedWhisper {
  std::filesystem::path path;
  WhisperAccelerator accelerator = WhisperAccelerator::Auto;
  std::int32_t requested_device = -1;
#ifdef TORVEL_HAVE_WHISPER
  WhisperModel model;
#endif
  // Set after a load, after a successful transcription and when a claim finds the model already
  // cached; the idle time is counted from here.
  Clock::time_point last_use;
};

// Doubles as the request and the cache entry: parakeet_wanted fills only the directory and
// accelerator, and ensure_parakeet adds the model and the time before storing it.
struct CachedParakeet {
  std::filesystem::path directory;
  OrtAccelerator accelerator = OrtAccelerator::Auto;
#ifdef TORVEL_HAVE_ONNXRUNTIME
  std::unique_ptr<ParakeetModel> model;
#endif
  Clock::time_point last_use;
};

// Never destroyed: a load left running when the program quits goes on using its slot until the
// process ends, and a model still cached then goes with the process.
ModelCacheSlot<CachedWhisper>& whisper_cache() {
  // Built on the first call; the language makes this initialisation run once even when several
  // threads arrive together.
  static auto* slot =
      new ModelCacheSlot<CachedWhisper>("Native Whisper model cache lock was poisoned.");
  return *slot;
}

ModelCacheSlot<CachedParakeet>& parakeet_cache() {
  static auto* slot =
      new ModelCacheSlot<CachedParakeet>("Native Parakeet model cache lock was poisoned.");
  return *slot;
}

// What the settings ask of the Parakeet engine; the preference is what its sessions are built for.
CachedParakeet parakeet_wanted(const DictationSettings& settings) {
  CachedParakeet wanted;
  wanted.directory = settings.model_path;
  wanted.accelerator = parse_ort_accelerator(settings.settings.ort_accelerator);
  ort_accelerator_preference().store(wanted.accelerator);
  return wanted;
}

// Compares only what the model was loaded for, not the model or its last use. A changed
// accelerator therefore causes a reload of the same directory.
bool holds(const std::optional<CachedParakeet>& cached, const CachedParakeet& wanted) {
  return cached && cached->directory == wanted.directory &&
         cached->accelerator == wanted.accelerator;
}

// What the settings ask of the whisper engine; the preferences are what its load reads.
CachedWhisper whisper_wanted(const DictationSettings& settings) {
  CachedWhisper wanted;
  wanted.path = settings.model_path;
  wanted.accelerator = parse_whisper_accelerator(settings.settings.whisper_accelerator);
  // Every negative device becomes -1, so settings of -1 and -5 match the same cached model instead
  // of forcing a reload.
  wanted.requested_device =
      settings.settings.whisper_gpu_device < 0 ? -1 : settings.settings.whisper_gpu_device;
  whisper_accelerator_preference().store(wanted.accelerator);
  whisper_gpu_device_preference().store(wanted.requested_device);
  return wanted;
}

// Differs from the Parakeet overload in also comparing the GPU, so choosing another device reloads
// the model.
bool holds(const std::optional<CachedWhisper>& cached, const CachedWhisper& wanted) {
  return cached && cached->path == wanted.path && cached->accelerator == wanted.accelerator &&
         cached->requested_device == wanted.requested_device;
}

// Fills the held slot with the wanted model unless it holds it already.
Result<void> ensure_parakeet(std::optional<CachedParakeet>& cached, CachedParakeet wanted) {
  if (holds(cached, wanted)) return {};
#ifdef TORVEL_HAVE_ONNXRUNTIME
  // Stored again because a claimed load may run well after parakeet_wanted, when another caller
  // has set a different preference.
  ort_accelerator_preference().store(wanted.accelerator);
  log_diagnostic_info(fmt::format("loading parakeet v3 model directory={} accelerator={}",
                                  wanted.directory.string(),
                                  ort_accelerator_name(wanted.accelerator)));
  // The old model is reset only after the new one has loaded. A failed load thus leaves the slot
  // as it was, at the price of both models being in memory for a while.
  auto loaded = load_parakeet_model(wanted.directory);
  if (!loaded) return fail("Failed to load native Parakeet V3 model: " + loaded.error().display());
  cached.reset();
  wanted.model = std::make_unique<ParakeetModel>(std::move(*loaded));
  // Without this the entry would keep the clock's epoch as its last use and could look long idle
  // at once.
  wanted.last_use = Clock::now();
  cached = std::move(wanted);
  return {};
#else
  return fail(
      "Failed to load native Parakeet V3 model: inference error: ONNX Runtime is not "
      "part of this build");
#endif
}

// Works like ensure_parakeet: the caller must hold the slot's lease, a match returns at once, and
// a failed load keeps the earlier model.
Result<void> ensure_whisper(std::optional<CachedWhisper>& cached, CachedWhisper wanted) {
  if (holds(cached, wanted)) return {};
#ifdef TORVEL_HAVE_WHISPER
  // The load reads the preferences; a load claimed earlier may run after another caller set them.
  whisper_accelerator_preference().store(wanted.accelerator);
  whisper_gpu_device_preference().store(wanted.requested_device);
  auto loaded = load_whisper_model(wanted.path);
  if (!loaded) return fail("Failed to load native Whisper model: " + loaded.error().display());
  cached.reset();
  wanted.model = std::move(*loaded);
  wanted.last_use = Clock::now();
  cached = std::move(wanted);
  return {};
#else
  return fail(
      "Failed to load native Whisper model: inference error: whisper.cpp is not part of "
      "this build");
#endif
}

Result<TranscriptionOutput> transcribe_parakeet(const RecordedAudio& audio,
                                                const DictationSettings& settings) {
  // Done before the lock is taken, so the slot is not held during resampling.
  const auto samples = resample_to_16k(audio.samples, audio.sample_rate);
  CachedParakeet wanted = parakeet_wanted(settings);
  // Waits while a claimed load or another transcription holds the slot. The lease lives to the end
  // of the function, which keeps the model from being replaced or unloaded during inference.
  auto lease = parakeet_cache().lock();
  if (!lease) return fail(lease.error());
  auto& cached = lease->value();
  if (auto loaded = ensure_parakeet(cached, std::move(wanted)); !loaded) {
    return fail(loaded.error());
  }
#ifdef TORVEL_HAVE_ONNXRUNTIME
  if (!cached || !cached->model) return fail("Native Parakeet V3 model was not loaded.");
  auto result = transcribe_samples(*cached->model, samples);
  if (!result) return fail("Native Parakeet V3 transcription failed: " + result.error().display());
  // Taken after inference, so the idle time starts at the end of a long transcription and not at
  // its beginning. A failed run leaves the earlier time.
  cached->last_use = Clock::now();
  return TranscriptionOutput{std::string(trim(result->text)),
                             "native-parakeet-v3:" + settings.model_path, "CPU"};
#else
  return fail("Native Parakeet V3 model was not loaded.");
#endif
}

Result<TranscriptionOutput> transcribe_whisper(const RecordedAudio& audio,
                                               const DictationSettings& settings) {
  const auto samples = resample_to_16k(audio.samples, audio.sample_rate);
  std::string language(trim(settings.settings.language));
  // A blank language setting means English here.
  if (language.empty()) language = "en";
  CachedWhisper wanted = whisper_wanted(settings);
  // As for Parakeet, the lease is kept until return, and cached refers into it.
  auto lease = whisper_cache().lock();
  if (!lease) return fail(lease.error());
  auto& cached = lease->value();
  if (auto loaded = ensure_whisper(cached, std::move(wanted)); !loaded) {
    return fail(loaded.error());
  }
#ifdef TORVEL_HAVE_WHISPER
  if (!cached || !cached->model.context) return fail("Native Whisper model was not loaded.");
  auto text = transcribe_with_whisper(cached->model, samples, language);
  if (!text) return fail("Native Whisper transcription failed: " + text.error().display());
  cached->last_use = Clock::now();
  return TranscriptionOutput{std::move(*text), "native-whisper:" + settings.model_path,
                             cached->model.device};
#else
  return fail("Native Whisper model was not loaded.");
#endif
}

// Never waits: counts a use of the wanted model when the slot holds it, else claims the slot for
// its load.
template <typename Slot, typename Wanted, typename Ensure>
std::optional<ClaimedModelLoad> claim_load(Slot& slot, Wanted wanted, Ensure ensure) {
  auto lease = slot.try_lock();
  if (!lease) return std::nullopt;
  auto& cached = lease->value();
  if (holds(cached, wanted)) {
    cached->last_use = Clock::now();
    return std::nullopt;
  }
  // std::function needs a callable that can be copied, while the lease is moved. The shared
  // pointer lets all copies of the claim share one lease, and the slot is released when the last
  // copy goes without being run.
  auto held = std::make_shared<typename Slot::Lease>(std::move(*lease));
  auto shared_wanted = std::make_shared<Wanted>(std::move(wanted));
  // The cache is let go as soon as the load is over, for the transcription waiting for it.
  return [held, shared_wanted, ensure]() mutable -> Result<void> {
    // A run empties held, so a second call, even through a copy, ends here instead of touching a
    // slot it no longer holds.
    if (!held) return fail("The speech model load was already run.");
    auto loaded = ensure(held->value(), std::move(*shared_wanted));
    // Releases the slot after success and failure alike, even if the caller keeps the function
    // object.
    held.reset();
    return loaded;
  };
}

template <typename Slot>
bool unload_if_idle(Slot& slot, Clock::time_point now, std::string_view what,
                    std::string_view key) {
  auto lease = slot.try_lock();
  if (!lease) return false;
  auto& cached = lease->value();
  // An empty slot has nothing to free, and a last use later than now would give a negative idle
  // time.
  if (!cached || now < cached->last_use) return false;
  // The cast cuts to whole seconds: 299.9 s counts as 299 and stays, 300 s is unloaded.
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - cached->last_use);
  if (idle < kModelIdleLimit) return false;
  std::string path;
  // Chosen at compile time by which member the cached type has: directory for Parakeet, path for
  // whisper.
  if constexpr (requires { cached->directory; }) {
    path = cached->directory.string();
  } else {
    path = cached->path.string();
  }
  // Logged before the reset, while the lease is still held.
  log_diagnostic_info(
      fmt::format("unloaded idle {} model {}={} idle_secs={}", what, key, path, idle.count()));
  cached.reset();
  return true;
}

}  // namespace

Result<TranscriptionOutput> transcribe_audio(const RecordedAudio& audio,
                                             const DictationSettings& settings) {
  // Whisper is the fallback: any normalised name other than "parakeet" and "elvar" ends up there.
  const std::string engine =
      settings::normalize_transcription_engine(settings.settings.transcription_engine);
  if (engine == "parakeet") return transcribe_parakeet(audio, settings);
  if (engine == "elvar") return transcribe_with_elvar(audio, settings.settings);
  return transcribe_whisper(audio, settings);
}

// Unlike transcribe_audio, this matches "whisper" by name, so the cloud engine and any other name
// yield no claim.
std::optional<ClaimedModelLoad> claim_transcription_model_load(const DictationSettings& settings) {
  const std::string engine =
      settings::normalize_transcription_engine(settings.settings.transcription_engine);
  if (engine == "parakeet") {
    return claim_load(parakeet_cache(), parakeet_wanted(settings), ensure_parakeet);
  }
  if (engine == "whisper") {
    return claim_load(whisper_cache(), whisper_wanted(settings), ensure_whisper);
  }
  return std::nullopt;
}

void stop_waiting_for_model_loads() {
  whisper_cache().stop_waiting();
  parakeet_cache().stop_waiting();
}

bool unload_idle_transcription_models(Clock::time_point now) {
  // Both calls are made before the results are combined; joined directly with ||, a Parakeet
  // unload would skip the whisper slot.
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

// A slot that is busy and one that is empty look the same here: both leave their time unset. The
// slots are looked at one after the other, not as one snapshot.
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

// Takes the earlier of the two last uses and adds the limit: with uses at 10:00 and 10:02, the
// answer is 10:05. Since busy slots are missing from the info, the time can change once they are
// released.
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

// True selects the whisper slot and false the Parakeet one; the other is left alone.
void poison_transcription_cache_for_tests(bool whisper) {
  if (whisper) {
    whisper_cache().poison();
  } else {
    parakeet_cache().poison();
  }
}

}  // namespace torvel::transcription
