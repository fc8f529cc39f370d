#pragma once

// One clean-up generation: the prompts through the model's chat template, a fresh context sized
// for prompt and answer, then sampling until an end-of-generation token or the token limit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <llama.h>

#include "core/result.h"
#include "helper_protocol.h"

namespace torvel::llama_helper {

// Generates the answer to `request` with `model` (the backend is initialised). The answer is the
// generated text exactly as decoded; an answer cut off by the token limit is a failure, so the
// caller keeps its own text rather than a truncated one.
Result<std::string> generate_cleanup(llama_model* model, LlamaHelperRequest request);

// Parts of the above, open for tests.

// Runs of characters that are not Unicode white space.
std::uint64_t count_words(std::string_view text);
// min(160, max_tokens clamped to 1..512, max(48, 3 x words + 32)).
std::uint32_t token_limit_for(std::string_view user_prompt, std::int32_t max_tokens);
// max(1024, prompt + limit + 16).
std::uint32_t context_length_for(std::uint32_t prompt_tokens, std::uint32_t token_limit);
// The processors available clamped to 2..8, or 4 when the count is not known (0).
int thread_count_for(unsigned processors);
unsigned available_processors();
// The text of a failed llama_decode result.
std::string decode_error_text(std::int32_t result);
// "invalid utf-8 sequence of 1 bytes from index 3" / "incomplete utf-8 byte sequence from
// index 3" for bytes that are not UTF-8.
std::optional<std::string> utf8_error_text(std::string_view bytes);

}  // namespace torvel::llama_helper
