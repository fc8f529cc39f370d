#pragma once

// The local speech model is loaded when a dictation starts, not at the program's start: when the
// configured model is not in its cache, its load runs on a thread of its own
// ("Torvel.Dictation.ModelLoad", which then ends) while the microphone records, and the clean-up
// stages are run once on a sample text after it. The transcription waits on the model's cache for
// what the load has not finished by then, so the model is never loaded twice. Nothing waits for
// the thread: a load still running when the program quits ends with the process.

#include <functional>

#include "core/result.h"
#include "settings/app_settings.h"
#include "transcription/dictation_settings.h"
#include "transcription/transcribe.h"

namespace torvel::dictation {

inline constexpr const char* kModelLoadThreadName = "Torvel.Dictation.ModelLoad";

// The speech engine's side of the load; tests bind fakes.
struct SpeechModelLoader {
  std::function<bool(const transcription::DictationSettings&)> mark_in_use =
      transcription::mark_transcription_model_in_use;
  std::function<Result<transcription::ModelLoad>(const transcription::DictationSettings&)> load =
      transcription::load_transcription_model;
  std::function<void(const settings::AppSettings&)> after_load = [](const settings::AppSettings&) {
  };
};

// The loader of the program: the real caches, and the clean-up's first run after the load.
SpeechModelLoader program_speech_model_loader();

// Nothing for a cloud engine, nor when the model is cached (its use is counted now, so the idle
// unload does not free it under the dictation). At most one load runs: a start meanwhile leaves
// it alone, and its transcription loads what it needs itself. True when a load was started.
bool start_speech_model_load(const transcription::DictationSettings& settings,
                             SpeechModelLoader loader);

// True from a load's start until its thread's work is over.
bool speech_model_load_running();

}  // namespace torvel::dictation
