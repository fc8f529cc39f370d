// torvel_voice quits while a dictation's speech model still loads: the tiny generated whisper
// model on Mesa's CPU Vulkan driver (lavapipe), whose load compiles the GPU pipelines for many
// seconds. The hotkey's key-down starts the load; the program, asked to stop right then, ends
// cleanly without waiting for it.

#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/dictation_session.h"
#include "tiny_whisper.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

class ModelLoadProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kLavapipe)) GTEST_SKIP() << "lavapipe is not installed";
    if (auto started = desktop_.start(true); !started) GTEST_SKIP() << started.error().message;
    const auto model = desktop_.folder().file("Torvel/models/tiny-whisper.bin");
    ASSERT_TRUE(::torvel::testing::write_tiny_whisper(model));
    desktop_.folder().write(
        "Torvel/settings.json",
        R"({"MuteSystemSoundsDuringDictation": false, "SelectedMicrophone": "nul.monitor",)"
        R"( "TranscriptionEngine": "whisper", "DefaultModelPath": "models/tiny-whisper.bin",)"
        R"( "WhisperAccelerator": "gpu"})");
  }

  void TearDown() override {
    if (program_) program_->kill();
  }

  bool logged(const std::string& text) const {
    return desktop_.log().find(text) != std::string::npos;
  }

  testing::DictationDesktop desktop_;
  std::optional<ChildProcess> program_;
};

TEST_F(ModelLoadProgram, QuitDuringTheKeyDownsModelLoadEndsCleanlyWithoutWaitingForIt) {
  setenv("GGML_VK_VISIBLE_DEVICES", "0", 1);
  setenv("VK_ICD_FILENAMES", kLavapipe, 1);
  auto started = testing::start_voice_program(desktop_);
  unsetenv("GGML_VK_VISIBLE_DEVICES");
  unsetenv("VK_ICD_FILENAMES");
  ASSERT_TRUE(started) << started.error().message;
  program_.emplace(std::move(*started));
  ASSERT_TRUE(wait_for([&] { return logged("[INFO] desktop runtime hotkey installed\n"); }, 120s))
      << desktop_.log();
  // Nothing is loaded at start.
  EXPECT_FALSE(logged("loading whisper model")) << desktop_.log();

  ASSERT_TRUE(desktop_.run_on_display("xdotool", {"keydown", "ctrl", "super"}));
  ASSERT_TRUE(wait_for([&] { return logged("loading whisper model"); }, 60s)) << desktop_.log();
  EXPECT_TRUE(logged("speech model load started engine=whisper")) << desktop_.log();

  kill(program_->pid(), SIGTERM);
  const auto asked = std::chrono::steady_clock::now();
  const auto ended = program_->wait_for(60s);
  const auto quit_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
  (void)desktop_.run_on_display("xdotool", {"keyup", "super", "ctrl"});
  ASSERT_TRUE(ended.has_value()) << "torvel_voice did not stop";
  program_.reset();
  EXPECT_EQ(ended->code, 0) << (ended->signal ? "signal " + std::to_string(*ended->signal) : "");
  // The load had not ended: the quit left it running rather than waiting for it.
  EXPECT_TRUE(logged("quit leaves the speech model load running")) << desktop_.log();
  EXPECT_FALSE(logged("speech model loaded")) << desktop_.log();
  RecordProperty("quit_ms", std::to_string(quit_ms));
}

}  // namespace
}  // namespace torvel
