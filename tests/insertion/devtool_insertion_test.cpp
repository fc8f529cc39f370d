// The insertion subcommands of torvel_devtool, driven from outside.

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/fake_http_server.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"

namespace torvel::insertion {
namespace {

std::filesystem::path devtool() {
  return std::filesystem::path(TORVEL_TEST_BUILD_DIR) / "tools/devtool/torvel_devtool";
}

testing::ProgramRun run(const testing::TempDataFolder& folder, std::vector<std::string> args,
                        std::string input = "") {
  testing::ProgramOptions options;
  options.args = std::move(args);
  options.input = std::move(input);
  options.env["APPDATA"] = folder.path().string();
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/torvel-bus";
  return testing::run_program(devtool(), options);
}

TEST(DevtoolInsertion, LearnPrintsTheEntryOrTheSkipReason) {
  if (!std::filesystem::exists(devtool())) GTEST_SKIP() << "torvel_devtool is not built";
  testing::TempDataFolder folder;
  auto added = run(folder, {"learn", "--before", "ask jon today", "--after", "ask Jonny today"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out,
            "{\"status\":\"added\",\"message\":\"Learned: jon -> Jonny\",\"entry\":{\"kind\":"
            "\"replacement\",\"from\":\"jon\",\"to\":\"Jonny\",\"aiLearned\":true}}\n");
  // The same correction again: the entry is there now.
  auto again = run(folder, {"learn", "--before", "ask jon today", "--after", "ask Jonny today"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "{\"status\":\"skipped\",\"reason\":\"replacement-already-exists\"}\n");

  // Text pasted onto a dictated word is no correction of it.
  auto glued =
      run(folder, {"learn", "--before", "hello world.", "--after", "hello world.ORIG-mousepad-1"});
  ASSERT_EQ(glued.exit_code, 0) << glued.err;
  EXPECT_EQ(glued.out, "{\"status\":\"skipped\",\"reason\":\"text-added-to-dictated-words\"}\n");
  auto over = run(folder, {"learn", "--before", "hello world.", "--after", "hello ORIG-mousepad-1.",
                           "--clipboard", "ORIG-mousepad-1"});
  ASSERT_EQ(over.exit_code, 0) << over.err;
  EXPECT_EQ(over.out, "{\"status\":\"skipped\",\"reason\":\"clipboard-text-pasted\"}\n");

  auto missing = run(folder, {"learn", "--before", "x"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "--before and --after are required.\n");
}

TEST(DevtoolInsertion, RecipeRunChecksTheRecipe) {
  if (!std::filesystem::exists(devtool())) GTEST_SKIP() << "torvel_devtool is not built";
  testing::TempDataFolder folder;
  auto blank = run(folder, {"recipe-run", "--recipe", "r1", "--input", "   "});
  ASSERT_EQ(blank.exit_code, 0) << blank.err;
  EXPECT_EQ(blank.out, "{\"output\":\"\"}\n");
  auto unknown = run(folder, {"recipe-run", "--recipe", "nope", "--input", "text"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "Recipe nope was not found.\n");
}

TEST(DevtoolInsertion, RecipeRunUsesTheSavedProvider) {
  if (!std::filesystem::exists(devtool())) GTEST_SKIP() << "torvel_devtool is not built";
  testing::TempDataFolder folder;
  testing::FakeHttpServer server;
  server.respond("POST", "/api/chat", 200, R"({"message":{"content":"  Hello there!  "}})");
  const std::string saved = R"({"recipes": [{"id": "polite", "name": "Polite",
      "description": "", "prompt": "Make it polite."}],
      "aiPostProcessing": {"provider": "ollama", "ollamaEndpoint": ")" +
                            server.base_url() + R"(", "ollamaModel": "m"}})";
  auto save = run(folder, {"settings-save"}, saved);
  ASSERT_EQ(save.exit_code, 0) << save.err;

  auto result = run(folder, {"recipe-run", "--recipe", "polite", "--input", " hi "});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "{\"output\":\"Hello there!\"}\n");
  ASSERT_EQ(server.request_count(), 1u);
  const std::string body = server.requests()[0].body;
  EXPECT_NE(body.find("Make it polite."), std::string::npos) << body;
  EXPECT_NE(body.find("Input:\\nhi\\n\\nOutput:"), std::string::npos) << body;
}

}  // namespace
}  // namespace torvel::insertion
