// The helper's generation against a minimal direct llama.cpp loop: same model, same prompt, same
// context sizes and thread count, greedy sampling; both make a fresh context per answer.
// Reports tokens per second; run with --benchmark_repetitions to compare medians.

#include <benchmark/benchmark.h>
#include <llama.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_llama.h"
#include "generate.h"
#include "model_state.h"

namespace {

using namespace torvel;

void silence(ggml_log_level, const char*, void*) {}

struct Fixture {
  std::filesystem::path path;
  llama_helper::ModelHandle model;
  llama_helper::LlamaHelperRequest request;

  Fixture() {
    llama_log_set(silence, nullptr);
    llama_backend_init();
    path = std::filesystem::temp_directory_path() / "torvel-bench-llama.gguf";
    if (!testing::write_tiny_llama(path, testing::bench_llama_spec())) std::abort();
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
  std::vector<llama_token> tokens(static_cast<std::size_t>(length));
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

BENCHMARK(BM_HelperGeneration)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectLlamaLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
