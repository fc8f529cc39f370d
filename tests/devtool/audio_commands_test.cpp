// torvel_devtool's trim and sound commands run as a program. (The commands that need a sound
// server, a bus or a display are covered by the dictation tests against the real services.)

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"
#include "platform/wav_data.h"

namespace torvel {
namespace {

// Silence, a 440 Hz tone of `tone_seconds` starting at one second, then a second of silence, at
// 16 kHz.
std::string tone_in_silence(double tone_seconds) {
  constexpr std::uint32_t rate = 16000;
  const auto tone = static_cast<std::size_t>(tone_seconds * rate);
  std::vector<float> samples(rate + tone + rate, 0.0f);
  for (std::size_t i = 0; i < tone; ++i)
    samples[rate + i] = 0.5f * std::sin(2 * M_PI * 440.0 * i / rate);
  return platform::encode_wav_f32_mono(samples, rate);
}

testing::ProgramRun devtool(std::vector<std::string> args) {
  testing::ProgramOptions options;
  options.args = std::move(args);
  return testing::run_program(TORVEL_DEVTOOL_PATH, options);
}

TEST(DevtoolAudio, TrimPrintsItsFiguresAndWritesTheKeptRange) {
  struct Case {
    double tone_seconds;
    bool instruction;
    std::size_t kept;
    bool too_short;
    const char* message;
  };
  const Case cases[] = {
      {0.5, false, 8160, false, nullptr},
      // Frames 33 to 36 of 480 samples: enough for a dictation, too short for an instruction.
      {0.1, false, 1920, false, nullptr},
      {0.1, true, 1920, true, "Didn't catch that. Hold Space and say what to do."},
      // Two seconds without a voiced frame: nothing was heard.
      {0.0, false, 0, true, "No speech was heard in the recording."},
  };
  for (const Case& c : cases) {
    testing::TempDataFolder folder;
    folder.write("in.wav", tone_in_silence(c.tone_seconds));
    std::vector<std::string> args = {"trim",
                                     "--in",
                                     folder.file("in.wav").string(),
                                     "--out",
                                     folder.file("out.wav").string(),
                                     "--hangover-ms",
                                     "0"};
    if (c.instruction) args.push_back("--instruction");
    auto run = devtool(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto figures = nlohmann::json::parse(run.out);
    EXPECT_EQ(figures["sampleRate"], 16000);
    EXPECT_EQ(figures["samplesKept"], c.kept) << c.tone_seconds;
    EXPECT_EQ(figures["tooShort"], c.too_short) << c.tone_seconds;
    if (c.message != nullptr) {
      EXPECT_EQ(figures["message"], c.message);
    }
    auto written = platform::parse_wav(folder.read("out.wav"));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->samples.size(), c.kept * 4);
  }
}

TEST(DevtoolAudio, ErrorsGoToStandardErrorWithExitOne) {
  testing::TempDataFolder folder;
  folder.write("not.wav", "plain text");
  const std::string fuzz_wav =
      std::string(TORVEL_TEST_SOURCE_DIR) + "/tests/fixtures/fuzz/wav/sample-rate-1.wav";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"trim", "--in", folder.file("not.wav").string(), "--out", folder.file("o.wav").string()},
       folder.file("not.wav").string() + " is not a WAV file.\n"},
      // The devtool reads WAV files with the program's own reader and its limits.
      {{"trim", "--in", fuzz_wav, "--out", folder.file("o.wav").string()},
       fuzz_wav + ": Unsupported sample rate in WAV data.\n"},
      {{"trim", "--in", folder.file("in.wav").string()},
       "trim needs --in FILE.wav and --out FILE.wav.\n"},
      {{"play-sound", "no-such-sound.wav"}, "Sound file not found: no-such-sound.wav\n"},
      {{"hotkey-watch", "--mode", "sometimes", "--vk", "91"}, "--mode is hold or toggle.\n"},
  };
  for (const Case& c : cases) {
    auto run = devtool(c.args);
    EXPECT_EQ(run.exit_code, 1) << c.args[0];
    EXPECT_EQ(run.err, c.error) << c.args[0];
  }
}

}  // namespace
}  // namespace torvel
