/*
 * Drives the recipe, instruction and picker commands through the dispatcher and pins the text each
 * one answers. The picker commands are forwarded to callbacks in DesktopServices, so one test
 * leaves these empty and the other fills them in and swaps the services on a running harness.
 */
#include <gtest/gtest.h>

#include "commands/command_harness.h"
#include "commands/snapshot_fixture.h"

namespace torvel::commands {
namespace {

using testing::CommandHarness;
using testing::SnapshotEnvironment;

TEST(InsertionRows, AnswerWithTheTextOrTheErrorSentence) {
  SnapshotEnvironment environment;
  // The harness comes up first, and its desktop is then replaced by one whose callbacks are all
  // unset.
  CommandHarness harness;
  // A desktop runtime without a picker window.
  harness.dispatcher().context().set_desktop(std::make_shared<DesktopServices>());
  struct Case {
    std::string command;
    std::string args;
    bool ok;
    std::string text;
  };
  // Blank input is a success with an empty JSON string, while a blank recipe id or instruction is
  // an error. Without a picker, opening fails but cancelling succeeds with null, as there is
  // nothing to close.
  const Case cases[] = {
      {"run_recipe", R"({"recipeId":"r1","input":"  "})", true, "\"\""},
      {"run_recipe", R"({"recipeId":"nope","input":"text"})", false, "Recipe nope was not found."},
      {"run_recipe", R"({"recipeId":" ","input":"text"})", false, "Recipe id is required."},
      {"run_recipe_with_clipboard", R"({"recipeId":""})", false, "Recipe id is required."},
      {"finish_instruction_recording", "{}", false, "No instruction is being recorded."},
      {"run_instruction_with_clipboard", R"({"instruction":"  "})", false,
       "Say what you want done with the selection."},
      {"open_recipe_picker", "{}", false, "Torvel recipe picker window is not available."},
      {"cancel_recipe_picker", "{}", true, "null"},
  };
  for (const auto& c : cases) {
    auto answer = harness.call(c.command, c.args);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_EQ(answer->ok, c.ok) << c.command << " " << answer->text;
    EXPECT_EQ(answer->text, c.text) << c.command;
  }
}

// One callback succeeds and the other fails, showing that the error text of the desktop reaches
// the caller unchanged.
TEST(InsertionRows, PickerCommandsReachTheDesktopRuntime) {
  SnapshotEnvironment environment;
  CommandHarness harness;
  auto desktop = std::make_shared<DesktopServices>();
  int opened = 0;
  desktop->open_recipe_picker = [&]() -> Result<void> {
    ++opened;
    return {};
  };
  desktop->cancel_recipe_picker = []() -> Result<void> {
    return fail("Failed to hide recipe picker: gone");
  };
  // This is a copy, so changing its desktop has no effect until set_services hands it back; the
  // other services are kept as they were.
  auto services = harness.dispatcher().context().services();
  services.desktop = desktop;
  harness.dispatcher().context().set_services(services);

  auto open = harness.call("open_recipe_picker");
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->ok) << open->text;
  // Counts the calls, since a successful answer alone would not show that the callback ran, or
  // that it ran once.
  EXPECT_EQ(opened, 1);
  auto cancel = harness.call("cancel_recipe_picker");
  ASSERT_TRUE(cancel);
  EXPECT_FALSE(cancel->ok);
  EXPECT_EQ(cancel->text, "Failed to hide recipe picker: gone");
}

}  // namespace
}  // namespace torvel::commands
