// Thread counts of the two local engines, each at fixed counts beside the count Torvel's rule
// (core/cpu_budget.h) picks for the processors this process may use:
// - whisper on a model of "base" dimensions (random weights), 5 s of audio, Torvel's decoding
//   parameters without the temperature fallback, at 1, 2, 3 and 4 threads, and the count the rule
//   picks;
// - ONNX Runtime on the generated Parakeet stand-in (three sessions, a chain of tiny runs) and on
//   a dense stack that costs what an encoder costs, at 1, 2 and 4 intra-op threads with idle
//   workers spinning or not, in parallel execution with the runtime's own counts (as sessions
//   were made before), and through Torvel's sessions.
// The "threads" counter is the process's thread count after the side's set-up. Give the process
// 2 or 4 processors with taskset: bench/transcription/thread_counts.sh runs both.

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>
#include <whisper.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "direct_stand_in.h"
#include "tiny_whisper.h"
#include "transcription/onnx_session.h"
#include "transcription/parakeet_inference.h"
#include "transcription/parakeet_model.h"
#include "transcription/whisper_decoding.h"
#include "transcription/whisper_engine.h"

namespace {

using namespace torvel::transcription;
using torvel::bench::decode_stand_in;
using torvel::bench::seconds_of_tone;

int process_threads() {
  int count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

bool run_python(std::vector<std::string> arguments) {
  torvel::ChildProcessOptions options;
  options.program = "/usr/bin/python3";
  options.arguments = std::move(arguments);
  auto child = torvel::ChildProcess::start(std::move(options));
  return child && child->wait().success();
}

// ---- whisper ----

const std::filesystem::path& base_whisper() {
  static const std::filesystem::path path = [] {
    auto file = std::filesystem::temp_directory_path() / "torvel-bench-base-whisper.bin";
    torvel::testing::TinyWhisperSpec spec;
    spec.n_state = 512;
    spec.n_head = 8;
    spec.n_audio_layer = 6;
    spec.n_text_layer = 6;
    if (!torvel::testing::write_tiny_whisper(file, spec)) std::abort();
    return file;
  }();
  return path;
}

void silence_whisper_log(ggml_log_level, const char*, void*) {}

const WhisperModel& whisper_model() {
  static const WhisperModel model = [] {
    whisper_log_set(silence_whisper_log, nullptr);
    auto loaded = load_whisper_model(base_whisper());
    if (!loaded) std::abort();
    return std::move(*loaded);
  }();
  return model;
}

void BM_WhisperFixed(benchmark::State& state) {
  const WhisperModel& model = whisper_model();
  const auto samples = seconds_of_tone(5);
  whisper_full_params params = whisper_decoding_params("en", static_cast<int>(state.range(0)));
  // One decoding pass: random weights fail every fallback check, and each retry would only
  // repeat the same work at another temperature.
  params.temperature_inc = 0.0F;
  for (auto _ : state) {
    if (whisper_full_with_state(model.context.get(), model.state.get(), params, samples.data(),
                                static_cast<int>(samples.size())) != 0) {
      std::abort();
    }
  }
  state.counters["threads"] = process_threads();
}
BENCHMARK(BM_WhisperFixed)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What the rule picks here, read as the engine reads it.
void BM_WhisperRulePicks(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(whisper_thread_count());
  state.counters["rule"] = whisper_thread_count();
}
BENCHMARK(BM_WhisperRulePicks)->Iterations(1);

// ---- ONNX Runtime ----

const std::filesystem::path& stand_in_dir() {
  static const std::filesystem::path dir = [] {
    auto path = std::filesystem::temp_directory_path() / "torvel-bench-parakeet";
    if (!run_python({TORVEL_PARAKEET_GENERATOR, path.string(), "--script",
                     R"({"frames": {"1": [3, 4], "5": [0], "6": [1], "8": [2]}})"})) {
      std::abort();
    }
    return path;
  }();
  return dir;
}

const std::filesystem::path& dense_model() {
  static const std::filesystem::path file = [] {
    auto path = std::filesystem::temp_directory_path() / "torvel-bench-dense.onnx";
    if (!run_python({TORVEL_DENSE_GENERATOR, path.string()})) std::abort();
    return path;
  }();
  return file;
}

// Sessions with pools of their own: `threads` intra-op threads, spinning or not, sequential; or,
// with `threads` 0, the runtime's own counts in parallel execution.
Ort::SessionOptions fixed_options(int threads, bool spinning) {
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(ORT_ENABLE_LAYOUT);
  options.DisableCpuMemArena();
  if (threads == 0) {
    options.SetExecutionMode(ORT_PARALLEL);
    return options;
  }
  options.SetExecutionMode(ORT_SEQUENTIAL);
  options.SetIntraOpNumThreads(threads);
  options.SetInterOpNumThreads(1);
  options.AddConfigEntry("session.intra_op.allow_spinning", spinning ? "1" : "0");
  return options;
}

void BM_StandInFixed(benchmark::State& state) {
  Ort::Env& env = onnx_environment();
  const auto options = fixed_options(static_cast<int>(state.range(0)), state.range(1) != 0);
  const auto dir = stand_in_dir();
  Ort::Session pre(env, (dir / "nemo128.onnx").c_str(), options);
  Ort::Session enc(env, (dir / "encoder-model.int8.onnx").c_str(), options);
  Ort::Session joint(env, (dir / "decoder_joint-model.int8.onnx").c_str(), options);
  const auto samples = seconds_of_tone(5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode_stand_in(pre, enc, joint, samples));
  }
  state.counters["threads"] = process_threads();
}
BENCHMARK(BM_StandInFixed)
    ->ArgNames({"threads", "spin"})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_StandInRule(benchmark::State& state) {
  auto model = load_parakeet_model(stand_in_dir());
  if (!model) std::abort();
  const auto samples = seconds_of_tone(5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(transcribe_samples(*model, samples));
  }
  state.counters["rule"] = onnx_threading(torvel::process_cpu_topology()).intra_op_threads;
  state.counters["threads"] = process_threads();
}
BENCHMARK(BM_StandInRule)->Unit(benchmark::kMicrosecond)->UseRealTime();

void run_dense(benchmark::State& state, Ort::Session& session) {
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::vector<float> input(128 * 1024, 0.01F);
  std::array<std::int64_t, 3> shape = {1, 128, 1024};
  const char* in_names[] = {"x"};
  const char* out_names[] = {"y"};
  for (auto _ : state) {
    auto x = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), 3);
    auto y = session.Run(Ort::RunOptions{nullptr}, in_names, &x, 1, out_names, 1);
    benchmark::DoNotOptimize(y);
  }
  state.counters["threads"] = process_threads();
}

void BM_DenseFixed(benchmark::State& state) {
  Ort::Session session(onnx_environment(), dense_model().c_str(),
                       fixed_options(static_cast<int>(state.range(0)), state.range(1) != 0));
  run_dense(state, session);
}
BENCHMARK(BM_DenseFixed)
    ->ArgNames({"threads", "spin"})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DenseRule(benchmark::State& state) {
  auto session = create_onnx_session(dense_model());
  if (!session) std::abort();
  run_dense(state, *session->session);
  state.counters["rule"] = onnx_threading(torvel::process_cpu_topology()).intra_op_threads;
}
BENCHMARK(BM_DenseRule)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
