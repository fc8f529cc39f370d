// The recording's finish-and-trim on a 60-second recording, and the conversion of one second of
// F32 stereo input (goals: trim well under 5 ms, conversion far below real time).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dictation/audio_conversion.h"
#include "dictation/audio_recorder.h"
#include "dictation/recording_trim.h"
#include "platform/fake/dictation_fakes.h"

namespace {

using torvel::dictation::RecordedAudio;

constexpr std::uint32_t kRate = 48000;

// Speech-like bursts between stretches of quiet.
std::vector<float> recording(std::size_t seconds) {
  std::vector<float> samples(seconds * kRate);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const bool voiced = (i / kRate) % 3 != 0 && i > kRate && i < samples.size() - kRate;
    samples[i] = (voiced ? 0.4f : 0.002f) * static_cast<float>(std::sin(i * 0.05));
  }
  return samples;
}

// finish_recording on a recorder fed 60 seconds through the capture callback, then the trim.
void BM_FinishAndTrim60Seconds(benchmark::State& state) {
  const std::vector<float> captured = recording(60);
  torvel::platform::FakeAudioInputHost host;
  host.devices = {torvel::platform::FakeDeviceSpec{"Mic", torvel::platform::InputConfig{1, kRate}}};
  host.default_index = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto recorder = torvel::dictation::start_microphone_worker(host, "");
    if (!recorder) {
      state.SkipWithError(recorder.error().message.c_str());
      return;
    }
    host.deliver(captured.data(), captured.size());
    state.ResumeTiming();
    auto finished = torvel::dictation::finish_recording(std::move(*recorder));
    torvel::dictation::trim_silence(finished.audio, 0.5f, 500);
    benchmark::DoNotOptimize(finished.audio.samples.data());
  }
}
BENCHMARK(BM_FinishAndTrim60Seconds)->Unit(benchmark::kMillisecond);

void BM_TrimOnly60Seconds(benchmark::State& state) {
  const std::vector<float> captured = recording(60);
  for (auto _ : state) {
    state.PauseTiming();
    RecordedAudio audio{captured, kRate};
    state.ResumeTiming();
    torvel::dictation::trim_silence(audio, 0.5f, 500);
    benchmark::DoNotOptimize(audio.samples.data());
  }
}
BENCHMARK(BM_TrimOnly60Seconds)->Unit(benchmark::kMillisecond);

// One second of 48 kHz stereo F32 in 10 ms blocks, through the capture callback.
void BM_ConvertOneSecondF32Stereo(benchmark::State& state) {
  std::vector<float> interleaved(kRate * 2);
  for (std::size_t i = 0; i < interleaved.size(); ++i)
    interleaved[i] = static_cast<float>(std::sin(i * 0.01));
  const std::size_t block = kRate / 100 * 2;
  for (auto _ : state) {
    torvel::dictation::RecorderBuffers buffers;
    for (std::size_t at = 0; at < interleaved.size(); at += block) {
      torvel::dictation::microphone_data_callback(buffers, torvel::platform::SampleFormat::F32, 2,
                                                  interleaved.data() + at, block);
    }
    benchmark::DoNotOptimize(buffers.samples.lock()->get().data());
  }
}
BENCHMARK(BM_ConvertOneSecondF32Stereo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
