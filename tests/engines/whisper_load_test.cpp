// whisper.cpp loads the generated whisper model and runs a full transcription pass over it.

#include <gtest/gtest.h>
#include <whisper.h>

#include <cmath>
#include <vector>

#include "fixtures/temp_data_folder.h"
#include "tiny_whisper.h"
#include "transcription/ggml_backends.h"

namespace torvel::testing {
namespace {

void silence(ggml_log_level, const char*, void*) {}

TEST(WhisperEngine, LoadsTheGeneratedModelAndTranscribes) {
  // Set before the model is loaded, so that the loader's messages are dropped too.
  whisper_log_set(silence, nullptr);
  transcription::ensure_ggml_backends(transcription::GgmlBackendUse::CpuOnly);
  TempDataFolder folder;
  const auto path = folder.file("tiny-whisper.bin");
  ASSERT_TRUE(write_tiny_whisper(path).has_value());

  whisper_context_params context_params = whisper_context_default_params();
  context_params.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params(path.c_str(), context_params);
  ASSERT_NE(ctx, nullptr);
  EXPECT_FALSE(whisper_is_multilingual(ctx));
  // This is the size of an English-only vocabulary. With one entry more whisper.cpp takes the
  // model for a multilingual one and moves the end and start tokens checked here up by one.
  EXPECT_EQ(whisper_n_vocab(ctx), 51864);
  EXPECT_EQ(whisper_token_eot(ctx), 50256);
  EXPECT_EQ(whisper_token_sot(ctx), 50257);
  EXPECT_EQ(whisper_token_beg(ctx), 50363);

  // One second of a 440 Hz tone at 16 kHz.
  std::vector<float> samples(WHISPER_SAMPLE_RATE);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3F * std::sin(2.0F * 3.14159265F * 440.0F * static_cast<float>(i) /
                                 static_cast<float>(WHISPER_SAMPLE_RATE));
  }
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = 2;
  params.temperature_inc = 0.0F;  // one pass, no fallbacks at higher temperatures
  // Caps the tokens of a segment, so the pass stays short whatever the generated model predicts.
  params.max_tokens = 8;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  // Zero means that the whole pass, from the spectrogram to the decoder, went through.
  EXPECT_EQ(whisper_full(ctx, params, samples.data(), static_cast<int>(samples.size())), 0);
  // The number of segments is left open, since the test is about finishing the pass and not about
  // the text it yields.
  EXPECT_GE(whisper_full_n_segments(ctx), 0);
  whisper_free(ctx);
}

}  // namespace
}  // namespace torvel::testing
