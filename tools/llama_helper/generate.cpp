/*
 * Turns a system and a user prompt into a model's answer through llama.cpp. The prompts are put
 * through the chat template, tokenized and decoded in chunks into a cleared context; then tokens
 * are sampled one at a time, each fed back before the next is drawn. The answer ends only at the
 * model's own end token, and reaching the token limit is a failure. A context can be kept between
 * calls, in which case its owner must keep it alive along with the model.
 */
#include "generate.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/cpu_budget.h"
#include "core/sync_annotations.h"
#include "core/text.h"
#include "model_state.h"
#include "utf8_stream_decoder.h"

namespace torvel::llama_helper {
namespace {

// Upper bound on an answer, whatever the prompt's length or the request's own limit.
constexpr std::uint32_t kMaxAnswerTokens = 160;
// Also the context's n_batch, so no prompt batch is larger than llama_decode accepts.
constexpr int kPromptChunk = 512;
// The most threads a generation uses, however many cores are free.
constexpr int kMostGenerationThreads = 8;
// Temperatures up to and including this one take the most likely token every time.
constexpr float kGreedyBelow = 0.15F;
// A fixed seed makes the random draws repeat for the same prompt and temperature.
constexpr std::uint32_t kSamplerSeed = 659918;  // 0xA11CE
// Used for a model that carries no chat template of its own.
constexpr const char* kFallbackTemplate = "llama3";

struct SamplerDeleter {
  void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using SamplerHandle = std::unique_ptr<llama_sampler, SamplerDeleter>;

// A batch that frees itself however the decode ends.
class Batch {
 public:
  // Room for `capacity` tokens; the 0 asks for token ids instead of embeddings, and the 1 allows
  // one sequence per token.
  explicit Batch(int capacity) : batch_(llama_batch_init(capacity, 0, 1)) {}
  ~Batch() { llama_batch_free(batch_); }
  // A copy would share the llama.cpp arrays, and both destructors would free them.
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // The arrays are sized once by the constructor, so a caller adds at most `capacity` tokens.
  // Everything goes into sequence 0, and `logits` marks the positions that will be sampled from.
  void add(llama_token token, llama_pos pos, bool logits) {
    const int i = batch_.n_tokens++;
    batch_.token[i] = token;
    batch_.pos[i] = pos;
    batch_.n_seq_id[i] = 1;
    batch_.seq_id[i][0] = 0;
    batch_.logits[i] = logits ? 1 : 0;
  }
  Result<void> decode(llama_context* ctx) {
    // Positive results count as failures too: 1 means that no cache slot was found, so the tokens
    // were not decoded.
    const std::int32_t result = llama_decode(ctx, batch_);
    if (result != 0) return fail(decode_error_text(result));
    return {};
  }

 private:
  llama_batch batch_;
};

Result<std::string> format_prompt(llama_model* model, const LlamaHelperRequest& request) {
  const char* model_template = llama_model_chat_template(model, nullptr);
  const std::string chat_template = model_template ? model_template : kFallbackTemplate;

  // The messages are passed as C strings, where a NUL byte would silently cut the prompt short.
  if (auto nul = nul_byte_error(request.system_prompt)) return fail(*nul);
  if (auto nul = nul_byte_error(request.user_prompt)) return fail(*nul);
  const std::array<llama_chat_message, 2> messages = {{
      {"system", request.system_prompt.c_str()},
      {"user", request.user_prompt.c_str()},
  }};

  // A first guess at the formatted size: prompts of 100 and 50 bytes give 2 * (10 + 150) = 320
  // bytes.
  const std::size_t first_length =
      2 * (10 + request.system_prompt.size() + request.user_prompt.size());
  // llama.cpp takes the buffer size as a 32-bit signed number, so a larger one could not be passed
  // on.
  if (first_length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail("The De-Torvel prompt is too long to format.");
  }
  std::vector<char> buffer(first_length, '\0');
  std::int32_t length =
      llama_chat_apply_template(chat_template.c_str(), messages.data(), messages.size(), true,
                                buffer.data(), static_cast<std::int32_t>(buffer.size()));
  if (length < 0) return fail(fmt::format("ffi error {}", length));
  // The call returns the full length even when the buffer was too small. If 320 bytes were offered
  // and 400 are needed, the buffer grows to 400 and the template is applied again.
  if (static_cast<std::size_t>(length) > buffer.size()) {
    buffer.assign(static_cast<std::size_t>(length), '\0');
    const std::int32_t again = llama_chat_apply_template(
        chat_template.c_str(), messages.data(), messages.size(), true, buffer.data(), length);
    if (again < 0) return fail(fmt::format("ffi error {}", again));
    if (again != length) return fail("The chat template gave a different prompt the second time.");
  }
  // Built from the returned length, so the unused tail of the buffer stays out.
  std::string prompt(buffer.data(), static_cast<std::size_t>(length));
  if (auto bad = utf8_error_text(prompt)) return fail(*bad);
  return prompt;
}

Result<std::vector<llama_token>> tokenize(llama_model* model, const std::string& prompt) {
  if (auto nul = nul_byte_error(prompt)) return fail(*nul);
  const auto length = static_cast<std::int32_t>(prompt.size());
  // Guesses one token for two bytes, with at least 8: a 300-byte prompt starts with room for 150.
  std::vector<llama_token> tokens(std::max<std::size_t>(8, prompt.size() / 2));
  // The last two arguments add no start token, since the template supplies its markers, and parse
  // those markers as special tokens instead of plain text.
  std::int32_t count =
      llama_tokenize(llama_model_get_vocab(model), prompt.c_str(), length, tokens.data(),
                     static_cast<std::int32_t>(tokens.size()), false, true);
  // A negative count is the needed room with its sign turned: -180 means 180 tokens, so the vector
  // grows to that and the call is repeated.
  if (count < 0) {
    // The smallest 32-bit value signals an overflow, not a size, so it must be caught before the
    // sign is turned.
    if (count == std::numeric_limits<std::int32_t>::min()) {
      return fail("The De-Torvel prompt has too many tokens.");
    }
    tokens.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(count)));
    count = llama_tokenize(llama_model_get_vocab(model), prompt.c_str(), length, tokens.data(),
                           static_cast<std::int32_t>(tokens.size()), false, true);
    if (count < 0) return fail("The De-Torvel prompt has too many tokens.");
  }
  // Drops the unused part of the guess, because the caller takes the vector's size as the prompt
  // length.
  tokens.resize(static_cast<std::size_t>(count));
  return tokens;
}

SamplerHandle make_sampler(float temperature) {
  // Returned without a chain, so neither the seed nor top-p plays a part at low temperatures.
  if (temperature <= kGreedyBelow) return SamplerHandle(llama_sampler_init_greedy());
  llama_sampler_chain_params params = llama_sampler_chain_default_params();
  params.no_perf = false;
  SamplerHandle chain(llama_sampler_chain_init(params));
  // The chain owns each sampler added to it, so only the chain is freed. The order matters: top-p
  // cuts the candidates by the model's own probabilities, temperature then reshapes what is left,
  // and the last sampler draws the token. A requested temperature of 1.7 is sampled at 1.0.
  llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(0.9F, 1));
  llama_sampler_chain_add(chain.get(),
                          llama_sampler_init_temp(std::clamp(temperature, 0.01F, 1.0F)));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(kSamplerSeed));
  return chain;
}

// The bytes of one generated token. Control tokens (other than end-of-generation, which never
// get here) have no text and give an empty piece.
Result<std::string> token_piece(const llama_vocab* vocab, llama_token token) {
  std::array<char, 8> small{};
  std::int32_t n = llama_token_to_piece(vocab, token, small.data(), small.size(), 0, false);
  if (n > 0) return std::string(small.data(), static_cast<std::size_t>(n));
  // A negative result is the needed size: a 13-byte piece gives -13, and the second call gets
  // exactly that much room.
  if (n < 0) {
    std::string piece(static_cast<std::size_t>(-static_cast<std::int64_t>(n)), '\0');
    n = llama_token_to_piece(vocab, token, piece.data(), static_cast<std::int32_t>(piece.size()), 0,
                             false);
    if (n > 0) {
      piece.resize(static_cast<std::size_t>(n));
      return piece;
    }
    if (n < 0) return fail(fmt::format("Insufficient Buffer Space {}", n));
  }
  // Zero bytes are accepted only from control tokens; any other token without text is an error.
  if (llama_vocab_is_control(vocab, token)) return std::string();
  return fail("Unknown Token Type");
}

}  // namespace

// Counts the changes from whitespace to text, so runs of spaces and spaces at the ends add
// nothing: " one  two " gives 2.
std::uint64_t count_words(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint cp = decode_utf8(text, pos);
    // Moves on by at least one byte, so the loop ends whatever length the decoder reports.
    pos += std::max<std::size_t>(cp.length, 1);
    const bool space = is_whitespace(cp.code_point);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

// Three tokens a word plus 32, at least 48, then capped by the request and by kMaxAnswerTokens.
// With a request of 512, 3 words give 48, 10 words give 62 and 60 words give 160 instead of 212. A
// request of 0 or less counts as 1.
std::uint32_t token_limit_for(std::string_view user_prompt, std::int32_t max_tokens) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t words = count_words(user_prompt);
  // The tripling and the addition stop at the largest value instead of wrapping round to a small
  // limit.
  const std::uint64_t tripled = words > kMax / 3 ? kMax : words * 3;
  const std::uint64_t wanted =
      std::max<std::uint64_t>(48, tripled > kMax - 32 ? kMax : tripled + 32);
  const auto allowed = static_cast<std::uint64_t>(std::clamp<std::int32_t>(max_tokens, 1, 512));
  return static_cast<std::uint32_t>(std::min({std::uint64_t{kMaxAnswerTokens}, allowed, wanted}));
}

// Room for the prompt, the whole answer and 16 spare positions: 900 + 160 gives 1076, while
// anything short gets 1024.
std::uint32_t context_length_for(std::uint32_t prompt_tokens, std::uint32_t token_limit) {
  return std::max<std::uint32_t>(1024, prompt_tokens + token_limit + 16);
}

int thread_count_for(unsigned processors) {
  if (processors == 0) return 4;
  return static_cast<int>(std::clamp(processors, 2U, 8U));
}

// Returns 0 when the mask cannot be read, which thread_count_for turns into 4 threads.
unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

std::string decode_error_text(std::int32_t result) {
  if (result == 1) return "Decode Error 1: NoKvCacheSlot";
  if (result == -1) return "Decode Error -1: n_tokens == 0";
  return fmt::format("Decode Error {}: unknown", result);
}

// Gives no value for valid text, else describes the first bad sequence by its byte index.
std::optional<std::string> utf8_error_text(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const DecodedCodePoint cp = decode_utf8(bytes, pos);
    if (cp.valid) {
      pos += cp.length;
      continue;
    }
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    // 0xC2 to 0xF4 are the bytes that can begin a multi-byte character. Such a sequence running to
    // the end of the text was cut off and is called incomplete; any other bad one is invalid.
    const bool starts_sequence = lead >= 0xC2 && lead <= 0xF4;
    if (starts_sequence && pos + cp.length == bytes.size()) {
      return fmt::format("incomplete utf-8 byte sequence from index {}", pos);
    }
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", cp.length, pos);
  }
  return std::nullopt;
}

namespace {

// A cleared context of at least `length` positions with `threads` threads: the kept one when it is
// large enough, else a new one in its place.
Result<llama_context*> prepare_context(ReusableContext& reuse, llama_model* model,
                                       std::uint32_t length, int threads) {
#if defined(TORVEL_TSAN)
  // ggml's workers meet at a spinning barrier that ThreadSanitizer, outside ggml's build, cannot
  // see: under it the computation stays on the calling thread.
  threads = 1;
#endif
  if (reuse.context && reuse.length >= length) {
    // Positions start at 0 for every request, so the previous request's cached tokens must go
    // first.
    llama_memory_clear(llama_get_memory(reuse.context.get()), true);
    // The kept context still has the last request's thread count, which may no longer suit the
    // load.
    llama_set_n_threads(reuse.context.get(), threads, threads);
    return reuse.context.get();
  }
  // Frees the smaller context before the new one is made, so both are not in memory together. If
  // creation then fails, `reuse` is left empty and the next call starts afresh.
  reuse = {};
  llama_context_params params = llama_context_default_params();
  params.n_ctx = length;
  params.n_batch = kPromptChunk;
  params.n_ubatch = 256;
  params.n_threads = threads;
  params.n_threads_batch = threads;
  ContextHandle context(llama_init_from_model(model, params));
  if (!context) return fail("null reference from llama.cpp");
  reuse.context = std::move(context);
  reuse.length = length;
  // The pointer is borrowed: `reuse` owns the context, and a later call that needs a longer one
  // frees it.
  return reuse.context.get();
}

}  // namespace

// For a single request: the context lives in this call's local and is freed on return.
Result<std::string> generate_cleanup(llama_model* model, LlamaHelperRequest request) {
  ReusableContext own;
  return generate_cleanup(model, std::move(request), own);
}

Result<std::string> generate_cleanup(llama_model* model, LlamaHelperRequest request,
                                     ReusableContext& reuse, GenerationOptions options) {
  // What runs on these processors until the next request is other programs' work.
  struct OwnWorkEnds {
    // A destructor makes the note on each way out, errors included.
    ~OwnWorkEnds() { note_own_work_ended(); }
  } own_work_ends;
  auto prompt = format_prompt(model, request);
  if (!prompt) return fail(prompt.error());
  auto tokens = tokenize(model, *prompt);
  if (!tokens) return fail(tokens.error());
  const std::vector<llama_token>& prompt_tokens = *tokens;
  const auto n_prompt = static_cast<std::uint32_t>(prompt_tokens.size());
  // Counts the words of the user's text alone; the system prompt and template markers do not
  // lengthen the answer.
  const std::uint32_t token_limit = token_limit_for(request.user_prompt, request.max_tokens);

  int threads = 0;
  if (options.threads) {
    threads = *options.threads;
  } else {
    // The topology does not change while the helper runs; the load does.
    CpuBudget budget = process_cpu_topology();
    budget.busy_cpus = other_work_on_own_processors();
    threads = compute_threads(budget, kMostGenerationThreads);
  }
  auto prepared = prepare_context(reuse, model, context_length_for(n_prompt, token_limit), threads);
  if (!prepared) return fail(prepared.error());
  llama_context* const context = *prepared;
  // Without a prompt token there would be no logits to take the first answer token from.
  if (n_prompt == 0) return fail("De-Torvel prompt tokenized to no tokens.");

  // The prompt in chunks of the logical batch size; only its last token asks for logits.
  for (std::uint32_t done = 0; done < n_prompt;) {
    // 1100 tokens go in as 512, 512 and 76, and only token 1099 asks for logits. Positions run on
    // across the chunks.
    const std::uint32_t chunk = std::min<std::uint32_t>(n_prompt - done, kPromptChunk);
    Batch batch(static_cast<int>(chunk));
    for (std::uint32_t i = done; i < done + chunk; ++i) {
      batch.add(prompt_tokens[i], static_cast<llama_pos>(i), i == n_prompt - 1);
    }
    if (auto decoded = batch.decode(context); !decoded) return fail(decoded.error());
    done += chunk;
  }

  SamplerHandle sampler = make_sampler(request.temperature);
  for (llama_token token : prompt_tokens)
    llama_sampler_accept(sampler.get(), token);

  const llama_vocab* vocab = llama_model_get_vocab(model);
  Utf8StreamDecoder decoder;
  std::string output;
  auto position = static_cast<llama_pos>(n_prompt);
  // The first answer token takes the position right after the prompt, and both counters then
  // advance together.
  for (std::uint64_t generated = 0;; ++generated, ++position) {
    // The -1 picks the newest logits: the prompt's last token at first, then the token decoded at
    // the end of the previous round.
    const llama_token token = llama_sampler_sample(sampler.get(), context, -1);
    // Tested before the limit, so with a limit of 62 an answer of exactly 62 tokens followed by
    // the end token succeeds; a 63rd token fails.
    if (llama_vocab_is_eog(vocab, token)) break;
    if (generated >= token_limit) {
      // The model wanted to go on: handing back the text so far would pass a cut-off answer
      // off as whole, so the caller keeps its own text instead.
      return fail(fmt::format(
          "De-Torvel output hit the token limit of {} tokens before the model finished.",
          token_limit));
    }
    llama_sampler_accept(sampler.get(), token);
    auto piece = token_piece(vocab, token);
    if (!piece) return fail(piece.error());
    // A token can end in the middle of a character, so one decoder serves the whole answer and
    // carries its state from piece to piece.
    decoder.decode(*piece, output);
    Batch batch(1);
    // Feeds the chosen token back and asks for its logits, which the next round samples.
    batch.add(token, position, true);
    if (auto decoded = batch.decode(context); !decoded) return fail(decoded.error());
  }
  return output;
}

}  // namespace torvel::llama_helper
