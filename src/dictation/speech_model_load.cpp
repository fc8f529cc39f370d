/*
 * Runs a claimed speech model load on a detached thread and counts the loads in progress, so the
 * end of the program can tell whether one is still working. The claim is made on the caller's
 * thread; the new thread then runs the load and, if it succeeds, the loader's after_load hook. For
 * the program's loader that hook sends a sample sentence through the clean-up stages.
 */
#include "dictation/speech_model_load.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "core/thread.h"
#include "settings/normalize.h"
#include "text_cleanup/cleanup_stage.h"
#include "text_cleanup/spoken_times.h"
#include "text_cleanup/vocabulary_correction.h"
#include "text_cleanup/writing_style.h"

namespace torvel::dictation {
namespace {

using Clock = std::chrono::steady_clock;

// Trivially destructible, so a load still running while the program's static objects go finds it
// whole.
std::atomic<int> running_loads{0};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The clean-up's rules, vocabulary, spoken times and writing style build what they need on their
// first use.
void warm_up_clean_up(const settings::AppSettings& settings) {
  // The sample contains a spoken time, so the time stage has something to convert. Each stage
  // takes the text of the one before, and the final text is dropped.
  const std::string sample = "hello world at three thirty pm";
  auto rules = text_cleanup::apply_cleanup_rules(sample, settings);
  auto vocabulary = text_cleanup::apply_vocabulary(rules.text, settings.user_dictionary);
  const std::string timed = text_cleanup::normalize_spoken_times(vocabulary.text);
  (void)text_cleanup::apply_writing_style(
      timed, text_cleanup::writing_style_for(settings.writing_styles, text_cleanup::kAppTypeOther),
      text_cleanup::dictionary_terms(settings.user_dictionary));
}

void run_load(transcription::ClaimedModelLoad& load, const settings::AppSettings& settings,
              const SpeechModelLoader& loader) {
  const auto start = Clock::now();
  auto loaded = load();
  const double load_ms = ms_since(start);
  // A failed load is only logged, as start_speech_model_load has already returned true or soon
  // will; the hook is skipped.
  if (!loaded) {
    log_diagnostic_info(fmt::format("speech model load failed ms={:.1f} error={}", load_ms,
                                    loaded.error().message));
    return;
  }
  log_diagnostic_info(fmt::format("speech model loaded ms={:.1f}", load_ms));
  if (loader.after_load) loader.after_load(settings);
}

}  // namespace

SpeechModelLoader program_speech_model_loader() {
  SpeechModelLoader loader;
  loader.after_load = warm_up_clean_up;
  return loader;
}

bool start_speech_model_load(const transcription::DictationSettings& settings,
                             SpeechModelLoader loader) {
  auto claimed = loader.claim(settings);
  if (!claimed) return false;
  log_diagnostic_info(
      fmt::format("speech model load started engine={} model={}",
                  settings::normalize_transcription_engine(settings.settings.transcription_engine),
                  settings.model_path));
  // Counted before the thread exists, so a quit right after this function returns already sees the
  // load.
  ++running_loads;
  auto thread = spawn_named_thread(
      kModelLoadThreadName,
      [load = std::move(*claimed), app = settings.settings, loader = std::move(loader)]() mutable {
        // A destructor lowers the count, so it also falls when an exception unwinds the lambda. It
        // runs after run_load, which means the hook still counts as part of the load.
        struct EndOfLoad {
          ~EndOfLoad() { --running_loads; }
        } end_of_load;
        run_load(load, app, loader);
      });
  if (!thread) {
    // The lambda never ran, so its guard cannot undo the increment.
    --running_loads;
    log_diagnostic_info(
        fmt::format("speech model load not started error={}", thread.error().message));
    return false;
  }
  // Nobody joins it: quitting never waits for a load.
  thread->detach();
  return true;
}

bool speech_model_load_running() {
  return running_loads.load() > 0;
}

void end_process_if_a_model_loads(int code) {
  if (!speech_model_load_running()) return;
  log_diagnostic_info("quit leaves the speech model load running");
  // _Exit runs no static destructors or atexit handlers and need not flush stdio, so buffered
  // output is written out first.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace torvel::dictation
