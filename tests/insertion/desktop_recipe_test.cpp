// A recipe over a selection in a real GTK window on the test display, with the clean-up pass
// talking to a fake Ollama server on 127.0.0.1.

#include <gtest/gtest.h>

#include "core/log.h"
#include "desktop_session.h"
#include "fixtures/fake_http_server.h"
#include "fixtures/temp_data_folder.h"
#include "insertion/selection_prompt.h"

namespace torvel::insertion {
namespace {

// Drives run_prompt_on_selection from a selected word to the text pasted back, and checks the two
// cases that must end before a model request. SetUp builds the desktop and points the settings at
// the local server, whose canned reply stands in for the model. Each test then opens a window,
// remembers it as the selection target while it is in front, and runs the prompt. The server's
// request count shows whether text was sent.
class DesktopRecipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TORVEL_REQUIRE_DISPLAY();
    // A failure shows what the program logged: the paste watch and the focus steps.
    ASSERT_TRUE(install_log_file(folder.file("torvel.log")));
    auto made = current_desktop();
    ASSERT_TRUE(made) << made.error().message;
    desktop = *made;
    server.respond("POST", "/api/chat", 200, R"({"message":{"content":"planet"}})");
    // Read through `this` when called, so the endpoint is the one this test's server is listening
    // on.
    services.read_settings = [this] {
      auto settings = settings::default_app_settings();
      settings.ai_post_processing.provider = "ollama";
      settings.ai_post_processing.ollama_endpoint = server.base_url();
      settings.ai_post_processing.ollama_model = "m";
      return Result<settings::AppSettings>(settings);
    };
    // The program's own model call, the clean-up pass.
    services.run_model = current_recipe_services().run_model;
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when the desktop may never have been
    // filled in.
    if (desktop.clipboard != nullptr) (void)desktop.clipboard->set_text("");
    uninstall_log_sink();
  }

  std::string log() const { return "\nThe program's log:\n" + folder.read("torvel.log"); }

  testing::TempDataFolder folder;
  Desktop desktop;
  testing::FakeHttpServer server;
  RecipeServices services;
};

TEST_F(DesktopRecipeTest, ReplacesTheSelectedWord) {
  EntryWindow window("hello world");
  ASSERT_NE(window.window(), 0u);
  // Offsets 6 to 11 of "hello world" cover "world", the end excluded.
  ASSERT_EQ(window.ask("select 6 11"), "selected");
  // Placed before the run so that the last check can tell whether the user's clipboard came back.
  ASSERT_TRUE(xclip_put("UTF8_STRING", "earlier text"));
  remember_selection_target(capture_foreground_window(desktop));

  auto result = run_prompt_on_selection(desktop, services, "Rename", "Replace the word.");
  ASSERT_TRUE(result) << result.error().message << log();
  EXPECT_EQ(*result, "planet");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The body is raw JSON, so a newline in the prompt appears as a backslash and an n.
  EXPECT_NE(requests[0].body.find("Input:\\nworld\\n\\nOutput:"), std::string::npos)
      << requests[0].body;
  EXPECT_EQ(window.text(), "hello planet") << log();
  EXPECT_EQ(xclip_get_once("UTF8_STRING", "earlier text"), "earlier text");
}

TEST_F(DesktopRecipeTest, NothingSelectedSendsNothing) {
  EntryWindow window("hello world");
  ASSERT_NE(window.window(), 0u);
  // Equal offsets leave only a caret at the start.
  ASSERT_EQ(window.ask("select 0 0"), "selected");
  ASSERT_TRUE(xclip_put("UTF8_STRING", "stale clipboard text"));
  remember_selection_target(capture_foreground_window(desktop));

  auto result = run_prompt_on_selection(desktop, services, "Rename", "Replace the word.");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "No text was selected. Highlight some text and try the recipe again.");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(window.text(), "hello world");
  // The old clipboard text must neither pass for a selection nor be lost.
  EXPECT_EQ(xclip_get("UTF8_STRING"), "stale clipboard text");
}

TEST_F(DesktopRecipeTest, AClosedWindowFailsClearly) {
  EntryWindow window("hello world");
  ASSERT_NE(window.window(), 0u);
  // Remembered while the window still exists; closing it first would leave no such target to
  // capture.
  remember_selection_target(capture_foreground_window(desktop));
  window.close();
  auto result = run_prompt_on_selection(desktop, services, "Rename", "Replace the word.");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "The window with the selected text has been closed. Select the text again and retry.");
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace torvel::insertion
