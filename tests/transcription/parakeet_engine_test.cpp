// The Parakeet engine end to end through the dispatch, on generated ONNX models whose
// decoder-joint network follows a script of tokens.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/own_processors.h"
#include "fixtures/temp_data_folder.h"
#include "parakeet_fixture.h"
#include "transcription/parakeet_inference.h"
#include "transcription/parakeet_model.h"
#include "transcription/transcribe.h"

namespace torvel::transcription {
namespace {

using testing::TempDataFolder;
using testing::write_parakeet_models;

DictationSettings parakeet_settings(const std::filesystem::path& dir) {
  DictationSettings settings;
  settings.settings.transcription_engine = "Parakeet";
  settings.settings.ort_accelerator = "cpu";
  settings.model_path = dir.string();
  return settings;
}

RecordedAudio one_second() {
  return RecordedAudio{std::vector<float>(48000, 0.01F), 48000};
}

class ParakeetEngine : public ::testing::Test {
 protected:
  void SetUp() override { reset_transcription_caches_for_tests(); }
  void TearDown() override { reset_transcription_caches_for_tests(); }
  TempDataFolder folder;
};

TEST_F(ParakeetEngine, DecodesTheScriptedTextWithSegmentTimes) {
  const auto dir = folder.file("parakeet");
  ASSERT_TRUE(write_parakeet_models(dir));
  auto model = load_parakeet_model(dir);
  ASSERT_TRUE(model.has_value()) << model.error().display();
  EXPECT_EQ(model->vocab_size, 10U);
  EXPECT_EQ(model->blank_idx, 9);
  auto result = transcribe_samples(*model, std::vector<float>(1600, 0.0F));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->text, "hello world.");
  ASSERT_EQ(result->segments.size(), 1U);
  EXPECT_EQ(result->segments[0].text, "hello world.");
  EXPECT_FLOAT_EQ(result->segments[0].start, 0.15F);
  EXPECT_FLOAT_EQ(result->segments[0].end, 0.44F);

  // Through the dispatch: the text trimmed, the label naming the directory.
  auto output = transcribe_audio(one_second(), parakeet_settings(dir));
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_EQ(output->text, "hello world.");
  EXPECT_EQ(output->source, "native-parakeet-v3:" + dir.string());
}

TEST_F(ParakeetEngine, ScriptsOfTiesCapsAndEmptyResults) {
  struct Case {
    std::string name;
    std::string script;
    std::string text;
  };
  const std::vector<Case> cases = {
      // Equal largest logits: the later index wins ("\u2581b" over "\u2581a").
      {"tie", R"({"frames": {"2": [[3, 4]]}})", "b"},
      // A frame that never says blank gives exactly ten tokens, then the next frame runs.
      {"cap", R"({"frames": {"6": [1]}, "stuck": {"3": 3}})", "a a a a a a a a a a world"},
      // Nothing but blanks: no text.
      {"blank", R"({"frames": {}})", ""},
      // A lone space between two words collapses to one.
      {"space", R"({"frames": {"1": [3, 5, 4]}})", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = folder.file(c.name);
    ASSERT_TRUE(write_parakeet_models(dir, {"--script", c.script}));
    auto model = load_parakeet_model(dir);
    ASSERT_TRUE(model.has_value()) << model.error().display();
    auto result = transcribe_samples(*model, {});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->text, c.text);
    if (c.text.empty()) {
      EXPECT_TRUE(result->segments.empty());
    }
  }
}

TEST_F(ParakeetEngine, LoadsEveryFileNameTheHealthCheckAccepts) {
  // Plain names (no int8 files).
  const auto plain = folder.file("plain");
  ASSERT_TRUE(write_parakeet_models(plain, {"--plain"}));
  EXPECT_TRUE(load_parakeet_model(plain).has_value());
  // The short names the health check also accepts.
  std::filesystem::rename(plain / "encoder-model.onnx", plain / "encoder.onnx");
  std::filesystem::rename(plain / "decoder_joint-model.onnx", plain / "decoder_joint.onnx");
  auto model = load_parakeet_model(plain);
  ASSERT_TRUE(model.has_value()) << model.error().display();
  EXPECT_EQ(transcribe_samples(*model, {})->text, "hello world.");
}

TEST_F(ParakeetEngine, LoadErrorsCarryTheEngineTexts) {
  const auto missing = folder.file("nowhere");
  auto output = transcribe_audio(one_second(), parakeet_settings(missing));
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().message,
            "Failed to load native Parakeet V3 model: inference error: File at `" +
                (missing / "encoder-model.onnx").string() + "` does not exist");

  struct Case {
    std::string name;
    std::string vocab;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no-blank", "\u2581hello 0\n\u2581world 1\n", "Missing <blk> token in vocabulary"},
      {"utf16", std::string("\xff\xfe<\0b\0", 6), "stream did not contain valid UTF-8"},
      // An absurd id is refused rather than sizing a table by it; without its line there is no
      // blank token.
      {"huge-id", "\u2581hello 0\n<blk> 99999999999\n", "Missing <blk> token in vocabulary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = folder.file(c.name);
    ASSERT_TRUE(write_parakeet_models(dir, {"--vocab", "x 0\n"}));
    folder.write(std::filesystem::path(c.name) / "vocab.txt", c.vocab);
    auto failed = transcribe_audio(one_second(), parakeet_settings(dir));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "Failed to load native Parakeet V3 model: " + c.message);
  }
}

TEST_F(ParakeetEngine, ModelsThatBreakTheContractFailWithInferenceErrors) {
  struct Case {
    std::vector<std::string> options;
    std::string message;  // after "Native Parakeet V3 transcription failed: inference error: "
  };
  const std::vector<Case> cases = {
      {{"--omit", "features"}, "Missing output: features"},
      {{"--omit", "features_lens"}, "Missing output: features_lens"},
      {{"--omit", "encoder.outputs"}, "Missing output: outputs"},
      {{"--omit", "encoded_lengths"}, "Missing output: encoded_lengths"},
      {{"--omit", "decoder.outputs"}, "Missing output: outputs"},
      {{"--omit", "output_states_1"}, "Missing output: output_states_1"},
      {{"--omit", "output_states_2"}, "Missing output: output_states_2"},
      {{"--omit", "input_states_1"}, "Missing input: input_states_1"},
      {{"--omit", "input_states_2"}, "Missing input: input_states_2"},
      {{"--state-not-tensor"}, "Failed to get tensor shape for input_states_1"},
      {{"--state-rank2"}, "Decoder output output_states_1 has shape [2, 3], expected three axes"},
      {{"--encoder-rank2"}, "Encoder output outputs has shape [10, 10], expected [B, D, T]"},
      {{"--lengths-too-long"},
       "Encoder length 55 lies outside the 10 frames of the encoder output"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto dir = folder.file("broken" + std::to_string(index++));
    ASSERT_TRUE(write_parakeet_models(dir, c.options));
    auto output = transcribe_audio(one_second(), parakeet_settings(dir));
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().message,
              "Native Parakeet V3 transcription failed: inference error: " + c.message);
  }
}

TEST_F(ParakeetEngine, CacheKeepsTheModelUntilIdleAndReportsPoison) {
  const auto dir = folder.file("cached");
  ASSERT_TRUE(write_parakeet_models(dir));
  ASSERT_TRUE(transcribe_audio(one_second(), parakeet_settings(dir)).has_value());
  const auto first_use = cached_model_info().parakeet_last_use;
  ASSERT_TRUE(first_use.has_value());

  // The files go away: the cached model still serves.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(transcribe_audio(one_second(), parakeet_settings(dir)).has_value());
  const auto last_use = *cached_model_info().parakeet_last_use;
  // The idle check is due when this model goes idle, and a check at that time frees it.
  EXPECT_EQ(idle_unload_due(), last_use + kModelIdleLimit);

  EXPECT_FALSE(unload_idle_transcription_models(last_use + std::chrono::seconds(299)));
  EXPECT_TRUE(cached_model_info().parakeet_last_use.has_value());
  EXPECT_TRUE(unload_idle_transcription_models(last_use + std::chrono::seconds(300)));
  EXPECT_FALSE(cached_model_info().parakeet_last_use.has_value());
  // With nothing loaded, no check is due.
  EXPECT_FALSE(idle_unload_due().has_value());
  // Now the next dictation has to load again, and the files are gone.
  EXPECT_FALSE(transcribe_audio(one_second(), parakeet_settings(dir)).has_value());

  poison_transcription_cache_for_tests(false);
  auto poisoned = transcribe_audio(one_second(), parakeet_settings(dir));
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error().message, "Native Parakeet model cache lock was poisoned.");
}

TEST_F(ParakeetEngine, AFailedLoadKeepsThePreviousModel) {
  const auto good = folder.file("good");
  ASSERT_TRUE(write_parakeet_models(good));
  ASSERT_TRUE(transcribe_audio(one_second(), parakeet_settings(good)).has_value());
  EXPECT_FALSE(transcribe_audio(one_second(), parakeet_settings(folder.file("bad"))).has_value());
  std::filesystem::remove_all(good);
  // Same directory and accelerator as the cached one: no reload needed.
  EXPECT_TRUE(transcribe_audio(one_second(), parakeet_settings(good)).has_value());
}

int process_threads() {
  int count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// All three sessions run on the runtime's one pool, sized by the processors the process may use:
// kept to one or two processors, a transcription starts at most one worker less than that beside
// the calling thread, and the runtime one thread of its own (sessions sized for the machine made
// 86 threads, whatever the process could use).
TEST(ParakeetThreads, OnePoolSizedByTheProcessorsThisProcessMayUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (std::size_t processors : {1U, 2U}) {
    if (testing::own_processors().size() < processors) continue;
    SCOPED_TRACE(::testing::Message() << processors << " processors");
    TempDataFolder folder;
    const auto dir = folder.file("parakeet");
    ASSERT_TRUE(write_parakeet_models(dir));
    const auto at_most = [limit = static_cast<int>(processors)](int status) {
      return WIFEXITED(status) && WEXITSTATUS(status) <= limit;
    };
    // A process of its own: the runtime's environment is made once per process. It ends with
    // the number of threads the transcriptions added.
    EXPECT_EXIT(
        {
          if (!testing::keep_to_processors(processors)) std::_Exit(100);
          const int before = process_threads();
          auto model = load_parakeet_model(dir);
          if (!model) std::_Exit(101);
          for (int run = 0; run < 2; ++run) {
            if (!transcribe_samples(*model, std::vector<float>(16000, 0.0F))) std::_Exit(102);
          }
          std::_Exit(process_threads() - before);
        },
        at_most, "");
  }
}

}  // namespace
}  // namespace torvel::transcription
