// The helper's generation against a minimal direct llama.cpp loop: same model, same prompt, same
// context sizes and thread count, greedy sampling; both make a fresh context per answer.
// Then the helper's own choices: tokens per second at 1, 2, 3 and 4 threads and at the count it
// chooses (argument 0), with a fresh context per answer against the one it keeps, on the
// benchmark model and on a larger generated one ("large"). Run with --benchmark_repetitions to
// compare medians; run beside a load (for example `stress-ng --cpu 8`) to see the chosen count
// against two threads on a busy machine.

#include <benchmark/benchmark.h>
#include <llama.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_llama.h"
#include "generate.h"
#include "model_state.h"
#include "transcription/ggml_backends.h"

namespace {

using namespace torvel;

void silence(ggml_log_level, const char*, void*) {}

struct Fixture {
  std::filesystem::path path;
  llama_helper::ModelHandle model;
  llama_helper::LlamaHelperRequest request;

  explicit Fixture(bool large = false) {
    llama_log_set(silence, nullptr);
    llama_backend_init();
    transcription::ensure_ggml_backends(transcription::GgmlBackendUse::CpuOnly);
    testing::TinyLlamaSpec spec = testing::bench_llama_spec();
    if (large) {
      spec.n_embd = 1024;
      spec.n_head = 16;
      spec.n_ff = 4096;
      spec.n_layer = 8;
    }
    path = std::filesystem::temp_directory_path() /
           (large ? "torvel-bench-llama-large.gguf" : "torvel-bench-llama.gguf");
    if (!testing::write_tiny_llama(path, spec)) std::abort();
    auto loaded = llama_helper::load_model(path.string());
    if (!loaded) std::abort();
    model = std::move(*loaded);
    request.model_path = path.string();
    request.system_prompt = "Clean up the dictated text.";
    request.user_prompt = testing::bench_user_prompt();
    request.temperature = 0.0F;
    request.max_tokens = 160;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

Fixture& large_fixture() {
  static Fixture f(true);
  return f;
}

void BM_HelperGeneration(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto output = llama_helper::generate_cleanup(f.model.get(), f.request);
    if (!output) {
      state.SkipWithError(output.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(output->data());
    tokens += testing::kBenchAnswerTokens;
  }
  state.counters["tokens_per_second"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}

// What an application would write against llama.cpp directly.
std::string direct_answer(llama_model* model, const llama_helper::LlamaHelperRequest& request) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const std::array<llama_chat_message, 2> messages = {
      {{"system", request.system_prompt.c_str()}, {"user", request.user_prompt.c_str()}}};
  std::vector<char> formatted(8192);
  const int length = llama_chat_apply_template(
      llama_model_chat_template(model, nullptr), messages.data(), messages.size(), true,
      formatted.data(), static_cast<int>(formatted.size()));
  // Spaces become "▁", whose three bytes may each be a token.
  std::vector<llama_token> tokens(3 * static_cast<std::size_t>(length) + 8);
  const int n_prompt = llama_tokenize(vocab, formatted.data(), length, tokens.data(),
                                      static_cast<int>(tokens.size()), false, true);
  tokens.resize(static_cast<std::size_t>(n_prompt));

  llama_context_params params = llama_context_default_params();
  const std::uint32_t limit =
      llama_helper::token_limit_for(request.user_prompt, request.max_tokens);
  params.n_ctx = llama_helper::context_length_for(static_cast<std::uint32_t>(n_prompt), limit);
  params.n_batch = 512;
  params.n_ubatch = 256;
  params.n_threads = params.n_threads_batch =
      llama_helper::thread_count_for(llama_helper::available_processors());
  llama_context* ctx = llama_init_from_model(model, params);
  llama_sampler* sampler = llama_sampler_init_greedy();
  std::string out;
  llama_batch batch = llama_batch_get_one(tokens.data(), n_prompt);
  llama_token token = 0;
  for (std::uint32_t i = 0; i <= limit && llama_decode(ctx, batch) == 0; ++i) {
    token = llama_sampler_sample(sampler, ctx, -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    char piece[64];
    const int n = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
    if (n > 0) out.append(piece, static_cast<std::size_t>(n));
    batch = llama_batch_get_one(&token, 1);
  }
  llama_sampler_free(sampler);
  llama_free(ctx);
  return out;
}

void BM_DirectLlamaLoop(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t tokens = 0;
  for (auto _ : state) {
    std::string output = direct_answer(f.model.get(), f.request);
    benchmark::DoNotOptimize(output.data());
    tokens += testing::kBenchAnswerTokens;
  }
  state.counters["tokens_per_second"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}

// range(0): threads, 0 = the helper's own choice; range(1): 1 = keep the context between answers.
void run_threads(benchmark::State& state, Fixture& f) {
  llama_helper::GenerationOptions options;
  if (state.range(0) > 0) options.threads = static_cast<int>(state.range(0));
  const bool keep = state.range(1) == 1;
  llama_helper::ReusableContext kept;
  std::size_t tokens = 0;
  int chosen = 0;
  for (auto _ : state) {
    llama_helper::ReusableContext fresh;
    llama_helper::ReusableContext& context = keep ? kept : fresh;
    auto output = llama_helper::generate_cleanup(f.model.get(), f.request, context, options);
    if (!output) {
      state.SkipWithError(output.error().message.c_str());
      return;
    }
    chosen = llama_n_threads(context.context.get());
    benchmark::DoNotOptimize(output->data());
    tokens += testing::kBenchAnswerTokens;
  }
  state.counters["threads"] = chosen;
  state.counters["tokens_per_second"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}

void BM_HelperThreads(benchmark::State& state) {
  run_threads(state, fixture());
}
void BM_HelperThreadsLarge(benchmark::State& state) {
  run_threads(state, large_fixture());
}

void thread_args(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 2, 3, 4, 0})
    b->Args({threads, 1});
  b->Args({0, 0});
}

BENCHMARK(BM_HelperGeneration)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HelperThreads)->Apply(thread_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HelperThreadsLarge)->Apply(thread_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectLlamaLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
