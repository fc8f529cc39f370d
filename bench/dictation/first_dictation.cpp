// The first dictation after a start and after the idle unload against the next one, key-up to
// transcript, on a whisper model on the CPU: the key-down starts the model's load as a dictation
// start does, the key is held for the recording's length, and at key-up the transcription runs on
// the recorded audio (waiting for what the load has not finished). Last, for comparison, a
// dictation whose model loads only at key-up. One process is one start.
//   torvel_first_dictation_bench MODEL.bin SECONDS
// Prints one line per dictation: case, seconds, key_up_to_text_ms, load_ms (the load's own
// length, when one ran) and left_at_key_up_ms (what of it was still to come at key-up).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictation/speech_model_load.h"
#include "transcription/transcribe.h"

namespace {

using namespace torvel;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A voiced hum between quiet edges, at the microphone's usual 48 kHz.
transcription::RecordedAudio recording(double seconds) {
  const std::uint32_t rate = 48000;
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    samples[i] =
        static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t) * std::sin(M_PI * t / seconds));
  }
  return {std::move(samples), rate};
}

struct LoadTimes {
  std::optional<Clock::time_point> ended;
  std::optional<double> ms;
};

// The program's loader, with the load's end noted.
dictation::SpeechModelLoader timed_loader(std::shared_ptr<std::promise<LoadTimes>> done) {
  auto loader = dictation::program_speech_model_loader();
  loader.claim = [done](const transcription::DictationSettings& settings)
      -> std::optional<transcription::ClaimedModelLoad> {
    auto claimed = transcription::claim_transcription_model_load(settings);
    if (!claimed) return std::nullopt;
    return [done, load = std::move(*claimed)]() mutable -> Result<void> {
      const auto start = Clock::now();
      auto loaded = load();
      const auto end = Clock::now();
      done->set_value(LoadTimes{end, ms_between(start, end)});
      return loaded;
    };
  };
  return loader;
}

bool dictate(const char* name, double seconds, const transcription::DictationSettings& settings,
             bool load_at_key_down) {
  auto done = std::make_shared<std::promise<LoadTimes>>();
  auto load_ended = done->get_future();
  bool started = false;
  if (load_at_key_down) started = dictation::start_speech_model_load(settings, timed_loader(done));
  const auto audio = recording(seconds);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));  // the user speaks
  const auto key_up = Clock::now();
  auto text = transcription::transcribe_audio(audio, settings);
  const auto text_at = Clock::now();
  if (!text) {
    std::fprintf(stderr, "%s: %s\n", name, text.error().message.c_str());
    return false;
  }
  std::string load = "load_ms=- left_at_key_up_ms=-";
  if (started) {
    const LoadTimes times = load_ended.get();
    load = "load_ms=" + std::to_string(*times.ms) +
           " left_at_key_up_ms=" + std::to_string(std::max(0.0, ms_between(key_up, *times.ended)));
  }
  std::printf("case=%s seconds=%.0f key_up_to_text_ms=%.1f %s\n", name, seconds,
              ms_between(key_up, text_at), load.c_str());
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: torvel_first_dictation_bench MODEL.bin SECONDS\n");
    return 2;
  }
  transcription::DictationSettings settings;
  settings.settings.transcription_engine = "whisper";
  settings.settings.whisper_accelerator = "cpu";
  settings.settings.language = "en";
  settings.model_path = argv[1];
  const double seconds = std::atof(argv[2]);
  const auto idle = [] {
    return transcription::unload_idle_transcription_models(Clock::now() +
                                                           transcription::kModelIdleLimit);
  };
  bool ok = dictate("first-after-start", seconds, settings, true) &&
            dictate("next", seconds, settings, true) && idle() &&
            dictate("first-after-idle-unload", seconds, settings, true) &&
            dictate("next-after-idle-unload", seconds, settings, true) && idle() &&
            dictate("load-at-key-up", seconds, settings, false);
  // The clean-up's first run may still end on the load thread.
  while (dictation::speech_model_load_running())
    std::this_thread::yield();
  return ok ? 0 : 1;
}
