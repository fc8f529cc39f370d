// The cost the helper client adds to one clean-up request: the request through
// exchange_with_helper (request line, reader thread, channel, reply parsing) against the same
// line written straight to the helper's standard input and its reply read straight back. Then a
// helper's start until its warm-up is answered, with the CPU chosen in the settings and with
// "auto" (which loads the Vulkan backend and driver when there are any).
// TORVEL_DETORVEL_LLAMA_HELPER, when set, names another build of the helper to measure.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/child_process.h"
#include "detorvel/cleanup_pass.h"
#include "detorvel/helper_client.h"
#include "tiny_llama.h"

namespace {

using namespace torvel;

struct Fixture {
  std::filesystem::path folder;
  std::filesystem::path model;
  detorvel::LlamaHelperRequest request;

  Fixture() {
    folder = std::filesystem::temp_directory_path() /
             ("torvel-detorvel-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    model = folder / "hello.gguf";
    auto spec = testing::tiny_llama_saying({"▁Hello", "▁world"});
    spec.n_layer = 1;
    if (!testing::write_tiny_llama(model, spec)) std::abort();
    ::setenv("TORVEL_DETORVEL_LLAMA_HELPER", DETORVEL_LLAMA_PROGRAM, 0);
    // The settings the helper's device comes from.
    ::setenv("APPDATA", folder.c_str(), 1);
    std::filesystem::create_directories(folder / "Torvel");
    settings::AiPostProcessingSettings settings;
    settings.timeout_ms = 60000;
    settings.max_tokens = 16;
    request = detorvel::generate_request(model, {"Fix.", "hello world"}, settings);
  }
  ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// state.range(0): 0 a clean-up (generate) request, 1 a warm-up of the loaded model, which costs the
// helper almost nothing and so shows the client's own share of a round trip.
const detorvel::LlamaHelperRequest& request_for(const benchmark::State& state) {
  static const detorvel::LlamaHelperRequest warmup = [] {
    detorvel::LlamaHelperRequest request = fixture().request;
    request.action = detorvel::HelperAction::Warmup;
    return request;
  }();
  return state.range(0) == 0 ? fixture().request : warmup;
}

void BM_RequestThroughClient(benchmark::State& state) {
  auto helper = detorvel::start_llama_helper("bench", fixture().model);
  if (!helper) {
    state.SkipWithError(helper.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    auto reply = detorvel::exchange_with_helper(*helper, request_for(state));
    if (!reply || !reply->ok) {
      state.SkipWithError("the helper failed");
      break;
    }
    benchmark::DoNotOptimize(reply->output);
  }
  detorvel::stop_helper_process(*helper);
  detorvel::drop_helper_process(std::move(*helper));
}

void BM_RequestStraightToPipe(benchmark::State& state) {
  ChildProcessOptions options;
  options.program = DETORVEL_LLAMA_PROGRAM;
  options.arguments = {"--server"};
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  auto child = ChildProcess::start(std::move(options));
  if (!child) {
    state.SkipWithError(child.error().message.c_str());
    return;
  }
  detorvel::LlamaHelperRequest warmup = fixture().request;
  warmup.action = detorvel::HelperAction::Warmup;
  const std::string warmup_line = detorvel::helper_request_line(warmup) + "\n";
  const std::string line = detorvel::helper_request_line(request_for(state)) + "\n";
  if (!child->stdin_pipe().write(warmup_line) || !child->stdout_pipe().read_line()) {
    state.SkipWithError("warm-up failed");
    return;
  }
  for (auto _ : state) {
    if (!child->stdin_pipe().write(line)) {
      state.SkipWithError("write failed");
      break;
    }
    auto reply = child->stdout_pipe().read_line();
    if (!reply || !*reply) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(**reply);
  }
  child->kill();
}

// state.range(0): 0 the CPU chosen under Whisper, 1 "auto".
void BM_HelperStart(benchmark::State& state) {
  const char* accelerator = state.range(0) == 0 ? "cpu" : "auto";
  if (std::FILE* file = std::fopen((fixture().folder / "Torvel/settings.json").c_str(), "w")) {
    std::fprintf(file, R"({"TranscriptionEngine": "parakeet", "WhisperAccelerator": "%s"})",
                 accelerator);
    std::fclose(file);
  }
  state.SetLabel(detorvel::chosen_llama_device());
  for (auto _ : state) {
    auto helper = detorvel::start_llama_helper("bench", fixture().model);
    if (!helper) {
      state.SkipWithError(helper.error().message.c_str());
      break;
    }
    state.PauseTiming();
    detorvel::stop_helper_process(*helper);
    detorvel::drop_helper_process(std::move(*helper));
    state.ResumeTiming();
  }
}

BENCHMARK(BM_HelperStart)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK(BM_RequestThroughClient)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_RequestStraightToPipe)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
