// A spoken instruction in torvel_voice itself: over a GTK entry with a word selected, the recipe
// picker is opened with its shortcut, Space is held while speech plays into the private sound
// server's null output (whose monitor is the microphone) and then let go. The instruction is
// transcribed, sent with the selection to the language model (a fake Ollama on 127.0.0.1), and
// the model's answer replaces the selection; the clipboard holds what it held before.

#include <gtest/gtest.h>

#include <chrono>

#include "e2e/dictation_session.h"
#include "fixtures/fake_http_server.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

class InstructionProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto started = desktop_.start(true); !started) GTEST_SKIP() << started.error().message;
    ollama_.respond("POST", "/api/chat", 200, R"({"message":{"content":"planet"}})");
    desktop_.folder().write("Torvel/settings.json",
                            R"({"SelectedMicrophone": "nul.monitor", "AiPostProcessing": )"
                            R"({"Provider": "ollama", "OllamaEndpoint": ")" +
                                ollama_.base_url() + R"(", "OllamaModel": "m"}})");
  }

  void TearDown() override {
    if (program_) {
      (void)desktop_.run_on_display("xdotool", {"keyup", "space"});
      program_->kill();
    }
  }

  std::size_t count_logged(const std::string& text) const {
    const std::string log = desktop_.log();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++count;
    return count;
  }
  bool logged(const std::string& text) const { return count_logged(text) > 0; }

  // The first shown window of the program with exactly that title; 0 when there is none.
  std::uint64_t shown_window(const std::string& title) const {
    const auto found = desktop_.run_on_display(
        "xdotool", {"search", "--all", "--onlyvisible", "--pid", std::to_string(program_->pid()),
                    "--name", "^" + title + "$"});
    if (!found || found->empty()) return 0;
    return std::stoull(found->substr(0, found->find('\n')));
  }

  // The window with the keyboard focus is the program's picker.
  bool picker_in_front() const {
    const auto active = desktop_.run_on_display(
        "xdotool", {"getactivewindow", "getwindowpid", "getactivewindow", "getwindowname"});
    return active && *active == std::to_string(program_->pid()) + "\nTorvel Recipes\n";
  }

  std::vector<testing::RecordedRequest> chat_requests() const {
    auto requests = ollama_.requests();
    std::erase_if(requests, [](const auto& request) { return request.path != "/api/chat"; });
    return requests;
  }

  testing::DictationDesktop desktop_;
  testing::FakeHttpServer ollama_;
  std::optional<ChildProcess> program_;
};

TEST_F(InstructionProgram, HoldingSpaceInThePickerRewritesTheSelectionAsSpoken) {
  auto started = testing::start_voice_program(desktop_);
  ASSERT_TRUE(started) << started.error().message;
  program_.emplace(std::move(*started));
  ASSERT_TRUE(wait_for([&] { return logged("[INFO] recipe picker hotkey registered "); }, 120s))
      << desktop_.log();
  // The main window comes up focused; the entry window is opened after it.
  ASSERT_TRUE(wait_for([&] { return shown_window("Torvel") != 0; }, 120s)) << desktop_.log();

  insertion::EntryWindow entry("hello world");
  ASSERT_NE(entry.window(), 0u);
  ASSERT_TRUE(insertion::xclip_put("UTF8_STRING", "earlier text"));

  // Over the entry with "world" selected, the picker's shortcut.
  auto open_picker = [&]() -> ::testing::AssertionResult {
    if (!testing::activate_window(desktop_, entry.window())) {
      return ::testing::AssertionFailure() << "the entry window never became active";
    }
    if (entry.ask("select 6 11") != "selected") {
      return ::testing::AssertionFailure() << "the entry did not select the word";
    }
    // The shortcut toggles: pressed only while the picker is not up already.
    if (picker_in_front()) return ::testing::AssertionSuccess();
    // A press that lands while the window manager is still moving the focus away from a picker
    // that just closed can reach no one (seen under heavy load: the server never handed it to
    // the shortcut's grab); like a user, the test presses again while nothing shows.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!desktop_.run_on_display("xdotool", {"key", "ctrl+alt+r"})) {
        return ::testing::AssertionFailure() << "xdotool could not press the shortcut";
      }
      if (wait_for([&] { return picker_in_front(); }, 10s)) return ::testing::AssertionSuccess();
      // Up but not yet in front: another press would hide it.
      if (shown_window("Torvel Recipes") != 0) {
        if (wait_for([&] { return picker_in_front(); }, 50s)) return ::testing::AssertionSuccess();
        break;
      }
    }
    const auto active = desktop_.run_on_display(
        "xdotool", {"getactivewindow", "getwindowpid", "getactivewindow", "getwindowname"});
    return ::testing::AssertionFailure()
           << "the picker did not come to the front; active window: " << active.value_or("none");
  };

  // The picker's page loads with its first opening, and keys pressed before it runs are lost (a
  // Space held meanwhile would only repeat): Escape, which closes the picker once its page runs,
  // is pressed until it does.
  ASSERT_TRUE(open_picker()) << desktop_.log();
  ASSERT_TRUE(wait_for(
      [&] {
        if (logged("[INFO] recipe picker closed\n")) return true;
        (void)desktop_.run_on_display("xdotool", {"key", "Escape"});
        return wait_for([&] { return logged("[INFO] recipe picker closed\n"); }, 5s);
      },
      240s))
      << desktop_.log();
  // An Escape the page took late may still reach it once it shows again and close it: Space is
  // held only over a picker that stayed in front a moment. The entry is activated again only
  // when the picker is gone: activating it takes the focus from a picker that is up, which closes
  // it, and the close can land after the next opening.
  bool settled = false;
  const auto give_up = std::chrono::steady_clock::now() + 240s;
  while (!settled && std::chrono::steady_clock::now() < give_up) {
    if (!picker_in_front()) {
      ASSERT_TRUE(open_picker()) << desktop_.log();
    }
    settled = !wait_for([&] { return !picker_in_front(); }, 2s);
  }
  ASSERT_TRUE(settled) << desktop_.log();
  ASSERT_TRUE(desktop_.run_on_display("xdotool", {"keydown", "space"}));
  ASSERT_TRUE(wait_for([&] { return logged("[INFO] instruction recording started\n"); }, 120s))
      << desktop_.log();

  // paplay returns once the sound server has played the speech, so the microphone has heard it;
  // what it has not yet handed over is taken in when the recording stops.
  ASSERT_TRUE(desktop_.speak());
  ASSERT_TRUE(desktop_.run_on_display("xdotool", {"keyup", "space"}));

  ASSERT_TRUE(
      wait_for([&] { return logged("[INFO] instruction recording transcribed len=12\n"); }, 180s))
      << desktop_.log();
  ASSERT_TRUE(wait_for(
      [&] {
        return logged(
            "[INFO] run_recipe_with_clipboard completed label=hello world. output_len=6\n");
      },
      180s))
      << desktop_.log();
  EXPECT_TRUE(wait_for([&] { return entry.text() == "hello planet"; }, 60s)) << entry.text();

  const auto requests = chat_requests();
  ASSERT_EQ(requests.size(), 1u);
  // The spoken words are the instruction; the selected word is the text it applies to.
  EXPECT_NE(requests[0].body.find("Apply this instruction to the text in the user message:"
                                  "\\n\\nhello world.\\n\\n"),
            std::string::npos)
      << requests[0].body;
  EXPECT_NE(requests[0].body.find("Input:\\nworld\\n\\nOutput:"), std::string::npos)
      << requests[0].body;
  // The earlier contents come back once the entry has stopped reading the pasted ones.
  EXPECT_TRUE(wait_for([] { return insertion::xclip_get("UTF8_STRING") == "earlier text"; }, 60s))
      << insertion::xclip_get("UTF8_STRING");
  // The picker went away for the run; an instruction is no dictation, so the history is empty.
  EXPECT_EQ(shown_window("Torvel Recipes"), 0u);
  EXPECT_TRUE(desktop_.history_texts().empty());
}

}  // namespace
}  // namespace torvel
