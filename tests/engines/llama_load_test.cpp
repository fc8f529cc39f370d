// llama.cpp loads the generated GGUF model and, decoding greedily, says what the model scripts.

#include <gtest/gtest.h>
#include <llama.h>

#include <string>
#include <vector>

#include "fixtures/temp_data_folder.h"
#include "tiny_llama.h"
#include "transcription/ggml_backends.h"

namespace torvel::testing {
namespace {

void silence(ggml_log_level, const char*, void*) {}

// Tokenizes the prompt, decodes it whole, then feeds each sampled token back as a batch of one
// until the model ends its answer, a decode fails or max_tokens pieces are produced. Special-token
// parsing is on, so markers such as <|im_start|> become single control tokens, and no extra start
// token is added.
std::string greedy_answer(llama_model* model, const std::string& prompt, int max_tokens) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  std::vector<llama_token> tokens(prompt.size() + 8);
  const int n = llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()),
                               tokens.data(), static_cast<int32_t>(tokens.size()), false, true);
  EXPECT_GT(n, 0);
  tokens.resize(static_cast<std::size_t>(n));

  llama_context_params params = llama_context_default_params();
  params.n_ctx = 256;
  params.n_threads = 2;
  params.n_threads_batch = 2;
  llama_context* ctx = llama_init_from_model(model, params);
  EXPECT_NE(ctx, nullptr);
  llama_sampler* sampler = llama_sampler_init_greedy();
  std::string out;
  // The batch points into tokens instead of copying it, so the vector must stay alive and
  // unchanged until llama_decode returns. That is also why the batch is built anew after each
  // assign below.
  llama_batch batch = llama_batch_get_one(tokens.data(), n);
  for (int i = 0; i < max_tokens && llama_decode(ctx, batch) == 0; ++i) {
    // Index -1 picks the logits of the last token in the batch, the ones that predict what comes
    // next.
    llama_token token = llama_sampler_sample(sampler, ctx, -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    char piece[64];
    const int len = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
    // A negative length means the piece did not fit the buffer; clamping it to 0 appends nothing.
    out.append(piece, static_cast<std::size_t>(std::max(len, 0)));
    tokens.assign(1, token);
    batch = llama_batch_get_one(tokens.data(), 1);
  }
  llama_sampler_free(sampler);
  llama_free(ctx);
  return out;
}

TEST(LlamaEngine, LoadsTheGeneratedModelAndFollowsItsScript) {
  llama_log_set(silence, nullptr);
  llama_backend_init();
  transcription::ensure_ggml_backends(transcription::GgmlBackendUse::CpuOnly);
  TempDataFolder folder;
  const auto path = folder.file("tiny.gguf");
  ASSERT_TRUE(write_tiny_llama(path, tiny_llama_saying({"▁Hello", "▁world"})).has_value());

  llama_model* model = llama_model_load_from_file(path.c_str(), llama_model_default_params());
  ASSERT_NE(model, nullptr);
  char chat_template[4096] = {};
  // The call gives the length of the value, or a negative number when the key is absent, so a
  // positive result proves that the template is there.
  ASSERT_GT(llama_model_meta_val_str(model, "tokenizer.chat_template", chat_template,
                                     sizeof chat_template),
            0);
  EXPECT_EQ(std::string(chat_template), std::string(kChatMlTemplate));
  // The "▁" of each piece comes out as a space, hence the leading one. Ten tokens leave room
  // beyond the two scripted pieces, so an exact match also shows that no text follows them.
  EXPECT_EQ(greedy_answer(model, "<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n", 10),
            " Hello world");
  llama_model_free(model);
  llama_backend_free();
}

TEST(LlamaEngine, RejectsASuccessorConflict) {
  TinyLlamaSpec spec;
  // Both chains start with "▁Hello" but go on differently, so one token would need two successors.
  // The writer has to refuse such a spec with an error.
  spec.chains = {{"▁Hello", "▁world"}, {"▁Hello", "▁fox"}};
  TempDataFolder folder;
  EXPECT_FALSE(write_tiny_llama(folder.file("bad.gguf"), spec).has_value());
}

}  // namespace
}  // namespace torvel::testing
