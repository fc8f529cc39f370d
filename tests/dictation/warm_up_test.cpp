#include "dictation/warm_up.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_world.h"

namespace torvel::dictation {
namespace {

using testing::FakeWorld;

// The speech model is run once at start when it is local and ready; audio never goes to a cloud
// engine for it, and a model the setup check misses is not loaded.
TEST(WarmUp, RunsTheLocalModelOnceOnSilence) {
  struct Row {
    std::string name;
    std::string engine;
    std::vector<std::string> health_errors;
    std::optional<std::string> settings_error;
    int runs;
  };
  const std::vector<Row> rows = {
      {"parakeet", "parakeet", {}, std::nullopt, 1},
      {"whisper", "whisper", {}, std::nullopt, 1},
      {"cloud engine", "elvar", {}, std::nullopt, 0},
      {"model missing", "parakeet", {"Model missing."}, std::nullopt, 0},
      {"no settings", "parakeet", {}, "settings broken", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWorld world;
    world.settings.transcription_engine = row.engine;
    world.health_errors = row.health_errors;
    world.settings_error = row.settings_error;
    std::vector<transcription::RecordedAudio> heard;
    world.context.ports.transcribe_audio =
        [&](const transcription::RecordedAudio& audio,
            const transcription::DictationSettings&) -> Result<transcription::TranscriptionOutput> {
      heard.push_back(audio);
      return transcription::TranscriptionOutput{"", "native-parakeet-v3:/models/parakeet"};
    };
    warm_up_dictation(world.context.ports);
    ASSERT_EQ(static_cast<int>(heard.size()), row.runs);
    for (const auto& audio : heard) {
      EXPECT_EQ(audio.sample_rate, 16000u);
      EXPECT_FALSE(audio.samples.empty());
      EXPECT_TRUE(std::all_of(audio.samples.begin(), audio.samples.end(),
                              [](float sample) { return sample == 0.0F; }));
    }
    // Nothing of a dictation happens: no state, paste or history.
    EXPECT_EQ(world.stored_state(), "Idle");
    EXPECT_TRUE(world.inserted.empty());
    EXPECT_TRUE(world.history.empty());
  }
}

}  // namespace
}  // namespace torvel::dictation
