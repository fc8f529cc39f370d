#pragma once

// One clean-up generation: the prompts through the model's chat template, a context that holds
// prompt and answer (kept between requests and cleared before each), then sampling until an
// end-of-generation token or the token limit.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <llama.h>

#include "core/result.h"
#include "helper_protocol.h"

namespace torvel::llama_helper {

struct ContextDeleter {
  void operator()(llama_context* ctx) const { llama_free(ctx); }
};
using ContextHandle = std::unique_ptr<llama_context, ContextDeleter>;

// A context kept between requests for one model: setting one up costs more than many short
// answers, so it is cleared and reused while it is large enough, and made anew (larger) when not.
// It must go before the model it was made for.
struct ReusableContext {
  ContextHandle context;
  std::uint32_t length = 0;
};

// How a generation runs; the thread count is chosen from the processors and the load when absent.
struct GenerationOptions {
  std::optional<int> threads;
};

// Generates the answer to `request` with `model` (the backend is initialised). The answer is the
// generated text exactly as decoded; an answer cut off by the token limit is a failure, so the
// caller keeps its own text rather than a truncated one.
Result<std::string> generate_cleanup(llama_model* model, LlamaHelperRequest request,
                                     ReusableContext& reuse, GenerationOptions options = {});
// The same with a context of its own, freed at the end.
Result<std::string> generate_cleanup(llama_model* model, LlamaHelperRequest request);

// Parts of the above, open for tests.

// Runs of characters that are not Unicode white space.
std::uint64_t count_words(std::string_view text);
// min(160, max_tokens clamped to 1..512, max(48, 3 x words + 32)).
std::uint32_t token_limit_for(std::string_view user_prompt, std::int32_t max_tokens);
// max(1024, prompt + limit + 16).
std::uint32_t context_length_for(std::uint32_t prompt_tokens, std::uint32_t token_limit);
// The processors available clamped to 2..8, or 4 when the count is not known (0): the most a
// generation uses (see core/cpu_budget.h for the count it does use).
int thread_count_for(unsigned processors);
unsigned available_processors();
// The text of a failed llama_decode result.
std::string decode_error_text(std::int32_t result);
// "invalid utf-8 sequence of 1 bytes from index 3" / "incomplete utf-8 byte sequence from
// index 3" for bytes that are not UTF-8.
std::optional<std::string> utf8_error_text(std::string_view bytes);

}  // namespace torvel::llama_helper
