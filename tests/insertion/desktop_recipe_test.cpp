// A recipe over a selection in a real GTK window on the test display, with a stand-in provider.

#include <gtest/gtest.h>

#include "desktop_session.h"
#include "insertion/selection_prompt.h"

namespace torvel::insertion {
namespace {

class DesktopRecipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TORVEL_REQUIRE_DISPLAY();
    auto made = current_desktop();
    ASSERT_TRUE(made) << made.error().message;
    desktop = *made;
    services.read_settings = [] {
      return Result<settings::AppSettings>(settings::default_app_settings());
    };
    services.run_model = [this](const RecipeModelRequest& request) -> Result<std::string> {
      inputs.push_back(request.raw_text);
      return std::string("planet");
    };
  }
  void TearDown() override {
    if (desktop.clipboard != nullptr) (void)desktop.clipboard->set_text("");
  }

  Desktop desktop;
  RecipeServices services;
  std::vector<std::string> inputs;
};

TEST_F(DesktopRecipeTest, ReplacesTheSelectedWord) {
  EntryWindow window("hello world");
  ASSERT_NE(window.window(), 0u);
  ASSERT_EQ(window.ask("select 6 11"), "selected");
  ASSERT_TRUE(xclip_put("UTF8_STRING", "earlier text"));
  remember_selection_target(capture_foreground_window(desktop));

  auto result = run_prompt_on_selection(desktop, services, "Rename", "Replace the word.");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, "planet");
  EXPECT_EQ(inputs, std::vector<std::string>{"world"});
  EXPECT_EQ(window.text(), "hello planet");
  EXPECT_EQ(xclip_get("UTF8_STRING"), "earlier text");
}

TEST_F(DesktopRecipeTest, NothingSelectedSendsNothing) {
  EntryWindow window("hello world");
  ASSERT_NE(window.window(), 0u);
  ASSERT_EQ(window.ask("select 0 0"), "selected");
  ASSERT_TRUE(xclip_put("UTF8_STRING", "stale clipboard text"));
  remember_selection_target(capture_foreground_window(desktop));

  auto result = run_prompt_on_selection(desktop, services, "Rename", "Replace the word.");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "No text was selected. Highlight some text and try the recipe again.");
  EXPECT_TRUE(inputs.empty());
  EXPECT_EQ(window.text(), "hello world");
  EXPECT_EQ(xclip_get("UTF8_STRING"), "stale clipboard text");
}

TEST_F(DesktopRecipeTest, AClosedWindowFailsClearly) {
  EntryWindow window("hello world");
  ASSERT_NE(window.window(), 0u);
  remember_selection_target(capture_foreground_window(desktop));
  window.close();
  auto result = run_prompt_on_selection(desktop, services, "Rename", "Replace the word.");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "The window with the selected text has been closed. Select the text again and retry.");
  EXPECT_TRUE(inputs.empty());
}

}  // namespace
}  // namespace torvel::insertion
