// torvel_devtool dictate: one dictation through the real pipeline from a WAV file, with the tiny
// generated Parakeet model as the default speech model of a temporary data folder.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/json/value.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"
#include "history/queries.h"
#include "history/store.h"
#include "insertion/desktop_session.h"
#include "transcription/parakeet_fixture.h"
#include "transcription/wav_encoding.h"

namespace torvel::dictation {
namespace {

std::filesystem::path devtool() {
  return std::filesystem::path(TORVEL_TEST_BUILD_DIR) / "tools/devtool/torvel_devtool";
}

// A second of voiced sound between quiet edges: what a short spoken phrase looks like to the trim.
std::filesystem::path write_speech_wav(const ::torvel::testing::TempDataFolder& folder) {
  // At 16 kHz, 24000 samples last 1.5 s. Samples 4000 to 19999 carry sound, which leaves 0.25 s of
  // silence on each side.
  std::vector<float> samples(24000, 0.0F);
  for (std::size_t i = 4000; i < 20000; ++i) {
    // A tone of about 229 Hz whose loudness swings about five times a second: the second factor
    // runs from 0.2 to 1.0, so the peaks move between 0.06 and 0.3 and never clip.
    samples[i] = 0.3F * std::sin(static_cast<float>(i) * 0.09F) *
                 (0.6F + 0.4F * std::sin(static_cast<float>(i) * 0.002F));
  }
  auto path = folder.file("speech.wav");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program is given its path.
  std::ofstream(path, std::ios::binary) << transcription::encode_wav_16k_mono(samples);
  return path;
}

struct Dictated {
  ::torvel::testing::ProgramRun run;
  // Keeps its default value when the program's output is not JSON, so tests check the exit code
  // before they look inside.
  json::Value output;
};

Dictated dictate(const ::torvel::testing::TempDataFolder& folder, const std::string& target) {
  ::torvel::testing::ProgramOptions options;
  options.args = {"dictate", "--wav", write_speech_wav(folder).string(), "--target", target};
  // Models and history are looked up under this folder, which keeps the run away from the user's
  // own data.
  options.env["APPDATA"] = folder.path().string();
  // No bus listens at this path, so the program can't reach services of the desktop session the
  // tests run in.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/torvel-bus";
  Dictated out{::torvel::testing::run_program(devtool(), options), {}};
  if (auto parsed = json::parse(out.run.out)) out.output = std::move(*parsed);
  return out;
}

class DevtoolDictate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(devtool())) GTEST_SKIP() << "torvel_devtool is not built";
    // Written for each test, since one of them deletes the models again.
    ASSERT_TRUE(::torvel::testing::write_parakeet_models(
        folder_.file("Torvel/models/parakeet-tdt-0.6b-v3-int8")));
  }
  ::torvel::testing::TempDataFolder folder_;
};

TEST_F(DevtoolDictate, FakeTargetGetsTheCleanTextAndTheHistoryKeepsIt) {
  auto result = dictate(folder_, "fake");
  ASSERT_EQ(result.run.exit_code, 0) << result.run.err;
  const auto* controller = result.output.find("controller");
  ASSERT_NE(controller, nullptr) << result.run.out;
  EXPECT_EQ(controller->find("state")->as_string(), "Idle");
  EXPECT_EQ(controller->find("lastTranscript")->find("text")->as_string(), "hello world.");
  EXPECT_EQ(controller->find("lastTranscript")->find("processName")->as_string(), "fake-target");
  const auto* debug = result.output.find("debug");
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(debug->find("state")->as_string(), "completed");
  EXPECT_EQ(debug->find("rawModelOutput")->as_string(), "hello world.");
  EXPECT_TRUE(debug->find("insertion")->find("succeeded")->as_bool());

  auto entries =
      history::query_history(history::history_store_for_path(folder_.file("Torvel/history.db")), 10,
                             std::nullopt, std::nullopt);
  ASSERT_TRUE(entries) << entries.error().message;
  // The query allows up to 10 entries, so a dictation stored twice would show here as a count of
  // 2.
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].text, "hello world.");
}

TEST_F(DevtoolDictate, BadArgumentsAndMissingModelsAreClearErrors) {
  ::torvel::testing::ProgramOptions options;
  options.args = {"dictate"};
  options.env["APPDATA"] = folder_.path().string();
  auto missing = ::torvel::testing::run_program(devtool(), options);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "dictate needs --wav FILE.\n");

  // The WAV file does not exist either, but the answer names the target: arguments are checked
  // before the file is read.
  options.args = {"dictate", "--wav", "x.wav", "--target", "window"};
  auto target = ::torvel::testing::run_program(devtool(), options);
  EXPECT_EQ(target.exit_code, 1);
  EXPECT_EQ(target.err, "--target must be fake or x11.\n");

  // Without the model the dictation ends in Error with the engine's text, and the output says so.
  std::filesystem::remove_all(folder_.file("Torvel/models"));
  auto failed = dictate(folder_, "fake");
  // A failed dictation is still a completed run: the exit code stays 0 and the failure is found
  // only in the JSON state.
  ASSERT_EQ(failed.run.exit_code, 0) << failed.run.err;
  EXPECT_EQ(failed.output.find("controller")->find("state")->as_string(), "Error");
  // The recording is kept although no text came of it, so it can be transcribed again once a model
  // is there.
  EXPECT_TRUE(failed.output.find("controller")->find("retryAvailable")->as_bool());
}

TEST_F(DevtoolDictate, TextAppearsInTheWindowInFront) {
  if (!std::filesystem::exists(std::filesystem::path(TORVEL_TEST_BUILD_DIR) /
                               "tests/insertion/torvel_entry_window")) {
    GTEST_SKIP() << "the entry window is not built";
  }
  TORVEL_REQUIRE_DISPLAY();
  // Opened before the dictation runs, because the x11 target is the window in front at that time.
  insertion::EntryWindow window("");
  ASSERT_NE(window.window(), 0u);
  auto result = dictate(folder_, "x11");
  ASSERT_EQ(result.run.exit_code, 0) << result.run.err;
  EXPECT_EQ(result.output.find("controller")->find("state")->as_string(), "Idle") << result.run.out;
  EXPECT_EQ(window.text(), "hello world.");
}

}  // namespace
}  // namespace torvel::dictation
