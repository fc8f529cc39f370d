#pragma once

// The local speech model is loaded when a dictation starts, not at the program's start: when the
// configured model is not in its cache, the cache is claimed at once and the load runs on a thread
// of its own ("Torvel.Dictation.ModelLoad", which then ends) while the microphone records; the
// clean-up stages are run once on a sample text after it. The transcription waits on the model's
// cache for what the load has not finished by then, so the model is never loaded twice. Nothing
// joins the thread: a load still running when the program quits ends with the process.

#include <functional>
#include <optional>

#include "settings/app_settings.h"
#include "transcription/dictation_settings.h"
#include "transcription/transcribe.h"

namespace torvel::dictation {

inline constexpr const char* kModelLoadThreadName = "Torvel.Dictation.ModelLoad";

// The speech engine's side of the load; tests bind fakes.
struct SpeechModelLoader {
  std::function<std::optional<transcription::ClaimedModelLoad>(
      const transcription::DictationSettings&)>
      claim = transcription::claim_transcription_model_load;
  std::function<void(const settings::AppSettings&)> after_load = [](const settings::AppSettings&) {
  };
};

// The loader of the program: the real caches, and the clean-up's first run after the load.
SpeechModelLoader program_speech_model_loader();

// Starts the load of the model the settings name unless there is nothing to load now (a cloud
// engine, the model cached, its cache busy: see claim_transcription_model_load). True when a load
// was started.
bool start_speech_model_load(const transcription::DictationSettings& settings,
                             SpeechModelLoader loader);

// True while a load's thread still has work to do.
bool speech_model_load_running();

// At a program's end: while a load's thread still works, ends the process at once with `code`, so
// the static objects it uses (ggml's backends, the clean-up's tables) are not destroyed under it;
// returns otherwise.
void end_process_if_a_model_loads(int code);

}  // namespace torvel::dictation
