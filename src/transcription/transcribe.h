#pragma once

// One finished recording becomes text: resampled to 16 kHz, run through the engine the settings
// name (whisper, Parakeet or the cloud), with the loaded local model kept between dictations and
// freed after five idle minutes.

#include <chrono>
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

enum class ModelLoad { Loaded, AlreadyLoaded, NotLocal };

// Loads the local speech model the settings name into its cache unless it is there already; a
// transcription or load holding the cache is waited for, so a model is never loaded twice. The
// load counts as a use: the idle unload leaves the model for the next five minutes. A cloud engine
// has nothing to load (NotLocal).
Result<ModelLoad> load_transcription_model(const DictationSettings& settings);

// Never waits: when the model the settings name is cached and its cache free, counts a use now and
// gives true; false when it is not cached, another model is, or the cache is busy.
bool mark_transcription_model_in_use(const DictationSettings& settings);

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
