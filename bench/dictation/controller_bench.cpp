// Torvel's own time from the hotkey's release to the paste call: restoring audio, the stop
// sound, the state changes, finishing and trimming the recording, loading the settings, the rule
// clean-up, vocabulary, spoken times, the writing style and the history write into SQLite. The
// speech engine answers at once and the paste is only timed, so neither counts; the engine's own
// share is measured beside it on the tiny generated Parakeet model. Run:
// build/bench/dictation/torvel_controller_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "dictation/controller_loop.h"
#include "dictation/dictation_context.h"
#include "settings/settings_store.h"
#include "transcription/transcribe.h"
#ifdef TORVEL_PARAKEET_GENERATOR
#include "core/child_process.h"
#endif

namespace {

using namespace torvel;
using namespace torvel::dictation;
using Clock = std::chrono::steady_clock;

std::vector<float> speech_like(std::size_t samples) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    out[i] = 0.3F * std::sin(static_cast<float>(i) * 0.07F) *
             (0.5F + 0.5F * std::sin(static_cast<float>(i) * 0.0007F));
  }
  return out;
}

std::filesystem::path data_folder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / "torvel-bench-controller";
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    setenv("APPDATA", path.c_str(), 1);
    auto settings = settings::default_app_settings();
    settings.user_dictionary.push_back(settings::VocabularyEntry{"Torvel", false});
    settings.phrases.push_back({"sign off", "Best regards"});
    if (!settings::persist_settings(settings)) std::abort();
    return path;
  }();
  return folder;
}

// Three seconds of dictation: "hello world this is torvel at half past three". Argument 0 keeps
// the history off, to show the share of the history write (an SQLite transaction with its sync).
void BM_ReleaseToPasteCall(benchmark::State& state) {
  data_folder();
  if (state.range(0) == 0) {
    auto settings = settings::default_app_settings();
    settings.history_enabled = false;
    if (!settings::persist_settings(settings)) std::abort();
  }
  const auto samples = speech_like(48000);
  DictationContext context;
  Clock::time_point paste_called;
  context.ports.transcribe_audio =
      [](const transcription::RecordedAudio&,
         const transcription::DictationSettings&) -> Result<transcription::TranscriptionOutput> {
    return transcription::TranscriptionOutput{"hello world this is torvel at half past three",
                                              "native-parakeet-v3:bench"};
  };
  // The stand-in needs no model.
  context.ports.start_speech_model_load = [](const transcription::DictationSettings&) {};
  context.ports.capture_target_context = [](const InsertionTarget& target) {
    return TargetContext{target.process_name, target.window_title, std::nullopt, std::nullopt};
  };
  context.ports.insert_text = [&](const std::string&, InsertionTarget) -> Result<void> {
    paste_called = Clock::now();
    return {};
  };
  for (auto _ : state) {
    {
      auto coordinator = context.coordinator->lock();
      MicrophoneSession session;
      session.finish = [&samples] { return transcription::RecordedAudio{samples, 16000}; };
      (*coordinator)->active_recorder = std::move(session);
      (*coordinator)->active_started_at = "unix-ms:1";
      (*coordinator)->active_target = InsertionTarget{"gedit", "notes", std::nullopt, 42, 7};
      (*coordinator)->controller = listening_controller_state();
    }
    const auto released = Clock::now();
    handle_deactivation(context);
    state.SetIterationTime(std::chrono::duration<double>(paste_called - released).count());
  }
}
BENCHMARK(BM_ReleaseToPasteCall)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef TORVEL_PARAKEET_GENERATOR
// The engine's share on the same three seconds: the tiny generated Parakeet model.
void BM_EngineShareTinyParakeet(benchmark::State& state) {
  auto models = std::filesystem::temp_directory_path() / "torvel-bench-controller-parakeet";
  ChildProcessOptions options;
  options.program = "/usr/bin/python3";
  options.arguments = {TORVEL_PARAKEET_GENERATOR, models.string()};
  auto child = ChildProcess::start(std::move(options));
  if (!child || !child->wait().success()) std::abort();
  auto settings = settings::default_app_settings();
  transcription::DictationSettings dictation{settings, models.string()};
  const transcription::RecordedAudio audio{speech_like(48000), 16000};
  for (auto _ : state) {
    auto output = transcription::transcribe_audio(audio, dictation);
    if (!output) std::abort();
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_EngineShareTinyParakeet)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
