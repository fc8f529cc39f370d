/*
 * Runs the text clean-up and the local transcription model once, before a dictation needs them,
 * and looks after the thread that does so. start_dictation_warm_up puts a thread running
 * warm_up_dictation into a guarded slot, and wait_for_dictation_warm_up takes it out and joins it.
 * The work goes from the settings through the clean-up to the engine and health checks, and ends
 * with a transcription of silence. The functions return nothing, so how the run ended shows only
 * in the log.
 */
#include "dictation/warm_up.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <vector>

#include "core/guarded.h"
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

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The clean-up's rules, vocabulary, spoken times and writing style build what they need on their
// first use.
void warm_up_clean_up(const settings::AppSettings& settings) {
  // The sample contains a time in words so that normalize_spoken_times has one to find. Each stage
  // takes the text of the stage before it, and the final text is dropped.
  const std::string sample = "hello world at three thirty pm";
  auto rules = text_cleanup::apply_cleanup_rules(sample, settings);
  auto vocabulary = text_cleanup::apply_vocabulary(rules.text, settings.user_dictionary);
  const std::string timed = text_cleanup::normalize_spoken_times(vocabulary.text);
  (void)text_cleanup::apply_writing_style(
      timed, text_cleanup::writing_style_for(settings.writing_styles, text_cleanup::kAppTypeOther),
      text_cleanup::dictionary_terms(settings.user_dictionary));
}

}  // namespace

void warm_up_dictation(const DictationPorts& ports) {
  const auto start = Clock::now();
  auto loaded = ports.load_dictation_settings();
  if (!loaded) {
    log_diagnostic_info(
        fmt::format("dictation warm-up skipped: no settings error={}", loaded.error().message));
    return;
  }
  const auto& settings = loaded->settings;
  // Runs before the engine is looked at, so the clean-up is warmed even when the model is not.
  warm_up_clean_up(settings);
  const std::string engine =
      settings::normalize_transcription_engine(settings.transcription_engine);
  if (engine != "parakeet" && engine != "whisper") {
    log_diagnostic_info(fmt::format("dictation warm-up done engine={} model=none ms={:.1f}", engine,
                                    ms_since(start)));
    return;
  }
  auto paths = ports.resolve_data_paths();
  // An empty list from the health check means the model can be used. The test of paths comes first
  // because *paths may only be read when it holds a value.
  if (!paths || !ports
                     .run_health_check(settings::data_root(*paths), settings.default_model_path,
                                       settings.transcription_engine)
                     .empty()) {
    log_diagnostic_info(fmt::format("dictation warm-up done engine={} model=not-ready ms={:.1f}",
                                    engine, ms_since(start)));
    return;
  }
  // Half a second of silence: the model's first run sets up what every later one reuses.
  const transcription::RecordedAudio silence{std::vector<float>(8000, 0.0F), 16000};
  auto heard = ports.transcribe_audio(silence, *loaded);
  log_diagnostic_info(fmt::format("dictation warm-up done engine={} model={} ms={:.1f}", engine,
                                  heard ? "ready" : "failed", ms_since(start)));
}

namespace {

// An empty slot means no thread was started, and a default NamedThread means the thread was
// already taken out for joining.
Guarded<std::optional<NamedThread>>& warm_up_thread() {
  static Guarded<std::optional<NamedThread>> thread("Dictation warm-up thread");
  return thread;
}

}  // namespace

void start_dictation_warm_up(DictationPorts ports) {
  auto slot = warm_up_thread().lock_recovering();
  if (*slot) return;  // one warm-up per process
  // The lock is held across the spawn, so two callers cannot both find the slot empty. The ports
  // move into the thread's function, which then owns them. If the spawn fails the slot stays empty
  // and a later call may try again.
  auto thread = spawn_named_thread(kWarmUpThreadName,
                                   [ports = std::move(ports)] { warm_up_dictation(ports); });
  if (!thread) {
    log_diagnostic_info(
        fmt::format("dictation warm-up not started error={}", thread.error().message));
    return;
  }
  *slot = std::move(*thread);
}

void wait_for_dictation_warm_up() {
  // Declared outside the block so that the join happens after the lock is released; a long model
  // load then does not hold up another user of the slot.
  std::optional<NamedThread> thread;
  {
    auto slot = warm_up_thread().lock_recovering();
    if (!*slot || !(*slot)->joinable()) return;
    thread = std::move(*slot);
    // The slot keeps a finished thread's place: no second warm-up starts.
    *slot = NamedThread();
  }
  (void)thread->join();
}

}  // namespace torvel::dictation
