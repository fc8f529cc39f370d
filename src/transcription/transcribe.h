#pragma once

// One finished recording becomes text: resampled to 16 kHz, run through the engine the settings
// name (whisper, Parakeet or the cloud), with the loaded local model kept between dictations and
// freed after five idle minutes.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "transcription/dictation_settings.h"
#include "transcription/resample.h"

namespace torvel::transcription {

struct TranscriptionOutput {
  std::string text;
  // "native-whisper:<path>", "native-parakeet-v3:<dir>" or
  // "torvel-elvar:<provider>:<model>:<preset>".
  std::string source;
  // The device a local model ran on ("CPU", "GPU 0: <name>"); empty for the cloud.
  std::string device;
};

Result<TranscriptionOutput> transcribe_audio(const RecordedAudio& audio,
                                             const DictationSettings& settings);

// A load claimed at a dictation's start: the model's cache is held from the claim on, so a
// transcription meanwhile waits for the load instead of loading a second copy. Run it once, on any
// thread; dropping it unrun lets the cache go.
using ClaimedModelLoad = std::function<Result<void>()>;

// Never waits. Nothing when there is nothing to load now: a cloud engine, the model already cached
// (its use is counted, so the idle unload leaves it five more minutes), or its cache held by a
// load or a transcription. Otherwise the claimed load of the model the settings name.
std::optional<ClaimedModelLoad> claim_transcription_model_load(const DictationSettings& settings);

// At quit: whoever waits for a model's cache (a transcription waiting for a load) stops waiting
// and fails; nothing waits for a load from then on.
void stop_waiting_for_model_loads();

inline constexpr std::chrono::seconds kModelIdleLimit{300};

// Frees a cached model unused for at least five minutes; a cache in use is skipped. True when
// something was unloaded.
bool unload_idle_transcription_models();
bool unload_idle_transcription_models(std::chrono::steady_clock::time_point now);

// When the model unused longest is due to be freed; nothing while no model is loaded (or while one
// is in use: its use ends with a later time).
std::optional<std::chrono::steady_clock::time_point> idle_unload_due();

// What the caches hold, for tests and diagnostics.
struct CachedModelInfo {
  std::optional<std::chrono::steady_clock::time_point> whisper_last_use;
  std::optional<std::chrono::steady_clock::time_point> parakeet_last_use;
};
CachedModelInfo cached_model_info();

// Test hooks: empty both caches and clear their poison; poison one as a failed holder would.
void reset_transcription_caches_for_tests();
void poison_transcription_cache_for_tests(bool whisper);

}  // namespace torvel::transcription
