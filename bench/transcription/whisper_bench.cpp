// The whisper path on 10 s of audio: Torvel's engine against a direct, minimal whisper.cpp call
// with the same context and decoding parameters and the same thread count, on the tiny generated
// model. Run: build/bench/transcription/torvel_whisper_bench

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "direct_stand_in.h"
#include "tiny_whisper.h"
#include "transcription/ggml_backends.h"
#include "transcription/whisper_decoding.h"
#include "transcription/whisper_engine.h"

namespace {

using namespace torvel::transcription;

// The model file is written on the first call, inside the static's initializer, and reused by the
// second benchmark. Callers reach it before their timed loops, so the writing is never measured.
const std::filesystem::path& model_path() {
  static const std::filesystem::path path = [] {
    auto file = std::filesystem::temp_directory_path() / "torvel-bench-tiny-whisper.bin";
    if (!torvel::testing::write_tiny_whisper(file)) std::abort();
    return file;
  }();
  return path;
}

// An empty callback: whisper.cpp would otherwise print its log to stderr, among the benchmark's
// results.
void silence_whisper_log(ggml_log_level, const char*, void*) {}

void BM_TorvelWhisper(benchmark::State& state) {
  whisper_log_set(silence_whisper_log, nullptr);
  auto model = load_whisper_model(model_path());
  if (!model) std::abort();
  const auto samples = torvel::bench::seconds_of_tone(10);
  for (auto _ : state) {
    auto text = transcribe_with_whisper(*model, samples, "en");
    benchmark::DoNotOptimize(text);
  }
}
// Wall-clock time, because whisper.cpp computes on several threads and the CPU time of the calling
// thread alone would leave out the others' work.
BENCHMARK(BM_TorvelWhisper)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work written directly against whisper.cpp.
void BM_DirectWhisper(benchmark::State& state) {
  whisper_log_set(silence_whisper_log, nullptr);
  // Comes before the context is created, since whisper.cpp needs a registered ggml backend to
  // compute on.
  ensure_ggml_backends(GgmlBackendUse::CpuOnly);
  whisper_context_params context_params = whisper_context_default_params();
  context_params.use_gpu = false;
  context_params.flash_attn = true;
  whisper_context* context =
      whisper_init_from_file_with_params(model_path().c_str(), context_params);
  if (context == nullptr) std::abort();
  const auto samples = torvel::bench::seconds_of_tone(10);
  // Built once and passed unchanged to each whisper_full call, so the loop times decoding and not
  // the setup of its parameters.
  const whisper_full_params params = whisper_decoding_params("en", whisper_thread_count());
  for (auto _ : state) {
    // Each call replaces the segments the context held from the previous one, so one context
    // serves all iterations. A nonzero return means failure and ends the program, so a failed run
    // is never reported as a fast one.
    if (whisper_full(context, params, samples.data(), static_cast<int>(samples.size())) != 0) {
      std::abort();
    }
    // Joining the segments is part of the timed work, so that this loop also ends with the whole
    // text as one string.
    std::string text;
    for (int i = 0; i < whisper_full_n_segments(context); ++i) {
      text += whisper_full_get_segment_text(context, i);
    }
    benchmark::DoNotOptimize(text);
  }
  whisper_free(context);
}
BENCHMARK(BM_DirectWhisper)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
