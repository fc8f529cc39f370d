// One whole dictation in torvel_voice itself: the hotkey held on a private X display, speech
// played into the private sound server's null output (whose monitor is the microphone), the text
// pasted into a GTK entry, the history entry, the controller back to Idle and the overlay's states
// in order, the speech model loaded once, from the key-down. Then the program quits cleanly while
// the watch after the paste still runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "e2e/dictation_session.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

class DictationProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto started = desktop_.start(true); !started) GTEST_SKIP() << started.error().message;
  }

  void TearDown() override {
    if (program_) program_->kill();
  }

  bool logged(const std::string& text) const {
    return desktop_.log().find(text) != std::string::npos;
  }

  void start_program() {
    auto started = testing::start_voice_program(desktop_);
    ASSERT_TRUE(started) << started.error().message;
    program_.emplace(std::move(*started));
  }

  testing::DictationDesktop desktop_;
  std::optional<ChildProcess> program_;
};

TEST_F(DictationProgram, HoldingTheHotkeyPastesTheSpokenTextAndKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(wait_for([&] { return logged("[INFO] desktop runtime hotkey installed\n"); }, 120s))
      << desktop_.log();
  // The main window comes up focused; the entry window is opened after it and given the focus.
  const std::string pid = std::to_string(program_->pid());
  ASSERT_TRUE(wait_for(
      [&] {
        return !desktop_
                    .run_on_display("xdotool", {"search", "--all", "--onlyvisible", "--pid", pid,
                                                "--name", "^Torvel$"})
                    .value_or("")
                    .empty();
      },
      120s));

  insertion::EntryWindow entry("");
  ASSERT_NE(entry.window(), 0u);
  ASSERT_TRUE(testing::activate_window(desktop_, entry.window()));

  // Nothing loads the speech model at start: the key-down does.
  EXPECT_FALSE(logged("loading parakeet v3 model")) << desktop_.log();
  ASSERT_TRUE(desktop_.run_on_display("xdotool", {"keydown", "ctrl", "super"}));
  ASSERT_TRUE(wait_for([&] { return logged("[INFO] start dictation ok state="); }, 60s))
      << desktop_.log();
  EXPECT_TRUE(logged("speech model load started engine=parakeet")) << desktop_.log();
  EXPECT_TRUE(logged("[INFO] start dictation ok state=Listening\n")) << desktop_.log();
  EXPECT_TRUE(desktop_.speak());
  // The null output hands its monitor the sound in blocks of about two seconds: keep recording
  // long enough for the whole phrase to arrive.
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(desktop_.run_on_display("xdotool", {"keyup", "super", "ctrl"}));
  ASSERT_TRUE(wait_for([&] { return logged("[INFO] stop dictation ok state="); }, 180s))
      << desktop_.log();

  EXPECT_TRUE(logged("[INFO] stop dictation ok state=Idle pending=false lastTranscript=true\n"))
      << desktop_.log();
  EXPECT_TRUE(wait_for([&] { return entry.text() == "hello world."; }, 30s)) << entry.text();
  EXPECT_EQ(desktop_.history_texts(), std::vector<std::string>{"hello world."});
  // The transcription took the model the key-down loaded, not a copy of its own.
  EXPECT_EQ(desktop_.logged_values("loading parakeet v3 model", "directory").size(), 1u)
      << desktop_.log();
  // What the overlay was asked to draw from the start of the dictation on (an idle poll may come
  // before it), each change once.
  const std::vector<std::string> drawn =
      desktop_.logged_values("dictation overlay state=", "state");
  const std::vector<std::string> expected = {"Listening", "Processing", "Idle"};
  std::vector<std::string> seen;
  for (auto it = std::find(drawn.begin(), drawn.end(), "Listening"); it != drawn.end(); ++it) {
    if (seen.empty() || seen.back() != *it) seen.push_back(*it);
  }
  EXPECT_EQ(seen, expected) << desktop_.log();

  // Asked to stop right away, while the watch after the paste still runs, it ends cleanly.
  kill(program_->pid(), SIGTERM);
  const auto ended = program_->wait_for(60s);
  ASSERT_TRUE(ended.has_value()) << "torvel_voice did not stop";
  EXPECT_EQ(ended->code, 0) << (ended->signal ? "signal " + std::to_string(*ended->signal) : "");
  program_.reset();
  EXPECT_TRUE(logged("post-insertion watch")) << desktop_.log();
}

}  // namespace
}  // namespace torvel
