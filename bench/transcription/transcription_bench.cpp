// The Parakeet path on 10 s of audio: Torvel's engine against a direct, minimal ONNX Runtime
// loop over the same generated models with the same inputs. Run:
// build/bench/transcription/torvel_transcription_bench

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/child_process.h"
#include "direct_stand_in.h"
#include "transcription/parakeet_inference.h"
#include "transcription/parakeet_model.h"

namespace {

using namespace torvel::transcription;

// Both benchmarks take their models from here. The static's initializer runs once per process, so
// the generator runs on the first call and later calls only return the stored path.
const std::filesystem::path& model_dir() {
  static const std::filesystem::path dir = [] {
    auto path = std::filesystem::temp_directory_path() / "torvel-bench-parakeet";
    torvel::ChildProcessOptions options;
    options.program = "/usr/bin/python3";
    options.arguments = {TORVEL_PARAKEET_GENERATOR, path.string(), "--script",
                         R"({"frames": {"1": [3, 4], "5": [0], "6": [1], "8": [2]}})"};
    auto child = torvel::ChildProcess::start(std::move(options));
    // wait() holds the caller until the generator has exited, so the model files are written
    // before a benchmark opens them. A failed start or exit ends the program, since there would be
    // nothing to measure.
    if (!child || !child->wait().success()) std::abort();
    return path;
  }();
  return dir;
}

// Loading the model and making the samples happen before the loop, so only transcribe_samples is
// timed. The result is neither checked nor printed; DoNotOptimize keeps the compiler from dropping
// the work.
void BM_TorvelParakeet(benchmark::State& state) {
  auto model = load_parakeet_model(model_dir());
  if (!model) std::abort();
  const auto samples = torvel::bench::seconds_of_tone(10);
  for (auto _ : state) {
    auto result = transcribe_samples(*model, samples);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_TorvelParakeet)->Unit(benchmark::kMicrosecond);

// The same work written directly against ONNX Runtime, with the same session options.
void BM_DirectOnnxRuntime(benchmark::State& state) {
  Ort::Env& env = onnx_environment();
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(ORT_ENABLE_LAYOUT);
  options.SetExecutionMode(ORT_SEQUENTIAL);
  options.DisableCpuMemArena();
  // Sessions without threads of their own run on the global thread pools of the environment, so
  // `env` must have been created with such pools.
  options.DisablePerSessionThreads();
  const auto dir = model_dir();
  Ort::Session pre(env, (dir / "nemo128.onnx").c_str(), options);
  Ort::Session enc(env, (dir / "encoder-model.int8.onnx").c_str(), options);
  Ort::Session joint(env, (dir / "decoder_joint-model.int8.onnx").c_str(), options);
  const auto samples = torvel::bench::seconds_of_tone(10);
  // The three sessions are built once and reused by each iteration; their loading stays out of the
  // timing, as in the other benchmark.
  for (auto _ : state) {
    benchmark::DoNotOptimize(torvel::bench::decode_stand_in(pre, enc, joint, samples));
  }
}
BENCHMARK(BM_DirectOnnxRuntime)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
