/*
 * Checks how a recording is cut down to its voiced part. Synthetic recordings, silent except for a
 * run of constant-level frames, are trimmed in place, and the length that remains shows which
 * frames counted as voiced. The helpers for threshold, frame length and minimum length are also
 * checked directly, including at rates so low that the result must be held at one sample.
 */
#include "dictation/recording_trim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace torvel::dictation {
namespace {

using transcription::RecordedAudio;

// A recording of `frames` frames of `frame` samples (the last one `last_length` long) whose frames
// from `first` to `last` hold `level` and the rest silence.
RecordedAudio voiced_frames(std::size_t n, std::size_t frame, std::size_t first, std::size_t last,
                            std::uint32_t rate, float level = 0.3f) {
  RecordedAudio audio;
  audio.sample_rate = rate;
  audio.samples.assign(n, 0.0f);
  // `n` counts samples, not frames, so the last frame may be short and the bound stops the fill at
  // the end of the buffer.
  for (std::size_t i = first * frame; i < std::min(n, (last + 1) * frame); ++i)
    audio.samples[i] = level;
  return audio;
}

TEST(TrimSilence, KeepsTheVoicedRangeWithItsMargin) {
  struct Case {
    const char* name;
    std::size_t first, last;
    std::int32_t hangover_ms;
    std::size_t start, end;
  };
  // At 16000 Hz a frame is 480 samples and 500 ms is 8000. The first row starts at 20 * 480 - 8000
  // = 1600 and ends at 41 * 480 + 8000 = 27680. Frame 66 holds only 320 samples, since 32000 = 66
  // * 480 + 320.
  const Case cases[] = {
      {"frames 20-40, 500 ms", 20, 40, 500, 1600, 27680},
      {"margin cut at both ends", 2, 66, 500, 0, 32000},
      {"no margin", 20, 40, 0, 9600, 19680},
      {"negative margin acts as 0", 20, 40, -200, 9600, 19680},
      {"only the short last frame", 66, 66, 0, 31680, 32000},
  };
  for (const Case& c : cases) {
    RecordedAudio audio = voiced_frames(32000, 480, c.first, c.last, 16000);
    const std::vector<float> original = audio.samples;
    trim_silence(audio, 0.5f, c.hangover_ms);
    // Must stop the test on a mismatch: a longer result would make the comparison below read past
    // the end of `original`.
    ASSERT_EQ(audio.samples.size(), c.end - c.start) << c.name;
    EXPECT_TRUE(std::equal(audio.samples.begin(), audio.samples.end(), original.begin() + c.start))
        << c.name;
    EXPECT_EQ(audio.sample_rate, 16000u);
  }
}

TEST(TrimSilence, ThresholdsAndFrameEnergies) {
  struct Case {
    const char* name;
    float level;
    float vad_threshold;
    bool voiced;
  };
  // The expected thresholds follow 0.012 + 0.09 * setting, so 0.05 fails at 0.5 (0.057) but passes
  // at 0.4 (0.048).
  const Case cases[] = {
      {"0.3 at the strictest setting", 0.3f, 1.0f, true},
      {"0.05 at the default", 0.05f, 0.5f, false},
      {"0.05 at 0.4", 0.05f, 0.4f, true},
      {"2.0 counts as 1.0", 2.0f, 1.0f, true},
      {"-3 acts as 0", 0.0121f, -3.0f, true},
      {"7 acts as 1", 0.101f, 7.0f, false},
      {"NaN counts as 1.0", std::numeric_limits<float>::quiet_NaN(), 1.0f, true},
  };
  for (const Case& c : cases) {
    RecordedAudio audio = voiced_frames(4800, 1440, 1, 1, 48000, c.level);
    trim_silence(audio, c.vad_threshold, 0);
    EXPECT_EQ(audio.samples.size(), c.voiced ? 1440u : 0u) << c.name;
  }
  EXPECT_FLOAT_EQ(trim_threshold(0.0f), 0.012f);
  EXPECT_FLOAT_EQ(trim_threshold(0.5f), 0.057f);
  EXPECT_FLOAT_EQ(trim_threshold(1.0f), 0.102f);
}

TEST(TrimSilence, FrameLengths) {
  // A frame is 30 ms rounded down, but at least one sample: 33 Hz gives 0.99, raised to 1.
  const std::pair<std::uint32_t, std::size_t> cases[] = {
      {48000, 1440}, {44100, 1323}, {16000, 480}, {33, 1}, {34, 1}, {0, 1}, {100, 3}};
  for (auto [rate, length] : cases)
    EXPECT_EQ(trim_frame_length(rate), length) << rate;

  RecordedAudio tiny;
  tiny.sample_rate = 20;  // frames of one sample
  tiny.samples = {0.0f, 0.0f, 0.5f, 0.0f, 0.0f};
  trim_silence(tiny, 0.5f, 0);
  EXPECT_EQ(tiny.samples, std::vector<float>{0.5f});
}

TEST(TrimSilence, EmptyAndSilentRecordings) {
  RecordedAudio empty;
  trim_silence(empty, 0.5f, 500);
  EXPECT_TRUE(empty.samples.empty());

  // With level 0 the "voiced" frame is silent too.
  RecordedAudio silent = voiced_frames(16000, 480, 0, 0, 16000, 0.0f);
  trim_silence(silent, 0.5f, 500);
  EXPECT_TRUE(silent.samples.empty());
  EXPECT_LT(silent.samples.size(), minimum_dictation_samples(16000));
}

TEST(TrimSilence, MinimumLengths) {
  EXPECT_EQ(minimum_dictation_samples(48000), 4800u);
  EXPECT_EQ(minimum_instruction_samples(48000), 9600u);
  EXPECT_EQ(minimum_dictation_samples(5), 1u);
  EXPECT_EQ(minimum_instruction_samples(0), 1u);
}

}  // namespace
}  // namespace torvel::dictation
