// The insertion subcommands of torvel_devtool, driven from outside.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json/value.h"
#include "core/json/writer.h"
#include "fixtures/fake_http_server.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"

namespace torvel::insertion {
namespace {

// The tool's path inside the build tree, whose root comes in as TORVEL_TEST_BUILD_DIR. The tool is
// a program of its own and may not have been built, so each test here looks for it first and skips
// when it is not there.
std::filesystem::path devtool() {
  return std::filesystem::path(TORVEL_TEST_BUILD_DIR) / "tools/devtool/torvel_devtool";
}

// Runs the tool once as a process of its own; the first of `args` is the subcommand. APPDATA
// points into `folder`, so what one run saves is there for the next run given the same folder. The
// tests below count on that, and each one makes its own folder so that it starts from an empty
// dictionary.
testing::ProgramRun run(const testing::TempDataFolder& folder, std::vector<std::string> args,
                        std::string input = "") {
  testing::ProgramOptions options;
  options.args = std::move(args);
  options.input = std::move(input);
  options.env["APPDATA"] = folder.path().string();
  // Nothing listens at this path, so a run cannot reach the session bus of the desktop the tests
  // run on.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/torvel-bus";
  return testing::run_program(devtool(), options);
}

TEST(DevtoolInsertion, LearnPrintsTheEntryOrTheSkipReason) {
  if (!std::filesystem::exists(devtool())) GTEST_SKIP() << "torvel_devtool is not built";
  testing::TempDataFolder folder;
  // "ask" and "today" stand in both texts, which leaves jon against Jonny as the change to learn.
  auto added = run(folder, {"learn", "--before", "ask jon today", "--after", "ask Jonny today"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out,
            "{\"status\":\"added\",\"message\":\"Learned: jon -> Jonny\",\"entry\":{\"kind\":"
            "\"replacement\",\"from\":\"jon\",\"to\":\"Jonny\",\"aiLearned\":true}}\n");
  // The same correction again: the entry is there now.
  auto again = run(folder, {"learn", "--before", "ask jon today", "--after", "ask Jonny today"});
  // A skip is an answer, not an error: the exit code stays 0 and the reason goes to the output as
  // JSON.
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "{\"status\":\"skipped\",\"reason\":\"replacement-already-exists\"}\n");

  // Text pasted onto a dictated word is no correction of it.
  auto glued =
      run(folder, {"learn", "--before", "hello world.", "--after", "hello world.ORIG-mousepad-1"});
  ASSERT_EQ(glued.exit_code, 0) << glued.err;
  EXPECT_EQ(glued.out, "{\"status\":\"skipped\",\"reason\":\"text-added-to-dictated-words\"}\n");
  // Here the whole word gives way, which looks like a correction from the two texts alone. Only
  // the `--clipboard` value shows that the new word was pasted.
  auto over = run(folder, {"learn", "--before", "hello world.", "--after", "hello ORIG-mousepad-1.",
                           "--clipboard", "ORIG-mousepad-1"});
  ASSERT_EQ(over.exit_code, 0) << over.err;
  EXPECT_EQ(over.out, "{\"status\":\"skipped\",\"reason\":\"clipboard-text-pasted\"}\n");

  // A call without `--after` is a wrong use of the tool: exit code 1 and a plain sentence on the
  // error stream.
  auto missing = run(folder, {"learn", "--before", "x"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "--before and --after are required.\n");
}

// Corrections driven from outside, one after another on one dictionary: a name the model cut
// short, then a word a learned replacement wrote (the text before the replacements held its
// `from`), corrected twice. Each later correction of that word updates the one entry instead of
// adding one that never applies.
TEST(DevtoolInsertion, LearnTakesGrownWordsAndUpdatesTheEntryThatWroteAWord) {
  if (!std::filesystem::exists(devtool())) GTEST_SKIP() << "torvel_devtool is not built";
  testing::TempDataFolder folder;
  struct Step {
    std::vector<std::string> args;
    std::string out;
  };
  // The order matters. Step three creates the apfel9 entry, and steps four and five correct what
  // that entry wrote, naming the spoken text with `--before-replacements`. Their expected `from`
  // is therefore still apfel9, not Kumquat1 or Kumquat2.
  const Step steps[] = {
      {{"--before", "I met Sara today", "--after", "I met Sarah today"},
       R"({"status":"added","message":"Added: Sarah","entry":{"kind":"vocabulary",)"
       R"("word":"Sarah","aiLearned":true}})"},
      {{"--before", "send it to jon tomorrow", "--after", "send it to John tomorrow", "--clipboard",
        "John"},
       R"({"status":"added","message":"Learned: jon -> John","entry":{"kind":"replacement",)"
       R"("from":"jon","to":"John","aiLearned":true}})"},
      {{"--before", "I like apfel9 a lot", "--after", "I like Kumquat1 a lot"},
       R"({"status":"added","message":"Learned: apfel9 -> Kumquat1","entry":{"kind":)"
       R"("replacement","from":"apfel9","to":"Kumquat1","aiLearned":true}})"},
      {{"--before", "I like Kumquat1 a lot", "--after", "I like Kumquat2 a lot",
        "--before-replacements", "I like apfel9 a lot"},
       R"({"status":"added","message":"Learned: apfel9 -> Kumquat2","entry":{"kind":)"
       R"("replacement","from":"apfel9","to":"Kumquat2","aiLearned":true}})"},
      {{"--before", "I like Kumquat2 a lot", "--after", "I like Kumquat3 a lot",
        "--before-replacements", "I like apfel9 a lot"},
       R"({"status":"added","message":"Learned: apfel9 -> Kumquat3","entry":{"kind":)"
       R"("replacement","from":"apfel9","to":"Kumquat3","aiLearned":true}})"},
  };
  for (const auto& step : steps) {
    // The arguments start with `--before`, so the second one is the dictated text, which names the
    // step in a failure.
    SCOPED_TRACE(step.args[1]);
    std::vector<std::string> args{"learn"};
    args.insert(args.end(), step.args.begin(), step.args.end());
    auto learned = run(folder, args);
    ASSERT_EQ(learned.exit_code, 0) << learned.err;
    EXPECT_EQ(learned.out, step.out + "\n");
  }
  // One entry for the word: the one that wrote it, with the last spelling.
  auto saved = run(folder, {"settings-load"});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  auto settings = json::parse(saved.out);
  ASSERT_TRUE(settings) << saved.out;
  const json::Value* dictionary = settings->find("userDictionary");
  ASSERT_NE(dictionary, nullptr) << saved.out;
  // Five steps leave three entries, because the last three share one row. The newest comes first:
  // apfel9 was updated last, and Sarah was learned first.
  ASSERT_EQ(json::to_string(*dictionary),
            R"([{"kind":"replacement","from":"apfel9","to":"Kumquat3","aiLearned":true},)"
            R"({"kind":"replacement","from":"jon","to":"John","aiLearned":true},)"
            R"({"kind":"vocabulary","word":"Sarah","aiLearned":true}])");
}

TEST(DevtoolInsertion, RecipeRunChecksTheRecipe) {
  if (!std::filesystem::exists(devtool())) GTEST_SKIP() << "torvel_devtool is not built";
  testing::TempDataFolder folder;
  // Blank input gives an empty output and success, although this test saved no recipe r1.
  auto blank = run(folder, {"recipe-run", "--recipe", "r1", "--input", "   "});
  ASSERT_EQ(blank.exit_code, 0) << blank.err;
  EXPECT_EQ(blank.out, "{\"output\":\"\"}\n");
  // With real input the recipe has to exist, and the error names the identifier that was asked
  // for.
  auto unknown = run(folder, {"recipe-run", "--recipe", "nope", "--input", "text"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "Recipe nope was not found.\n");
}

TEST(DevtoolInsertion, RecipeRunUsesTheSavedProvider) {
  if (!std::filesystem::exists(devtool())) GTEST_SKIP() << "torvel_devtool is not built";
  testing::TempDataFolder folder;
  testing::FakeHttpServer server;
  // The spaces around the reply are there on purpose: the output expected below has lost them.
  server.respond("POST", "/api/chat", 200, R"({"message":{"content":"  Hello there!  "}})");
  const std::string saved = R"({"recipes": [{"id": "polite", "name": "Polite",
      "description": "", "prompt": "Make it polite."}],
      "aiPostProcessing": {"provider": "ollama", "ollamaEndpoint": ")" +
                            server.base_url() + R"(", "ollamaModel": "m"}})";
  // The settings carry the fake server's address, so they can be written only once the server is
  // up. The recipe run below is another process and knows the address from the saved settings
  // alone.
  auto save = run(folder, {"settings-save"}, saved);
  ASSERT_EQ(save.exit_code, 0) << save.err;

  auto result = run(folder, {"recipe-run", "--recipe", "polite", "--input", " hi "});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "{\"output\":\"Hello there!\"}\n");
  // Exactly one request: a second one, such as a repeat, would fail here.
  ASSERT_EQ(server.request_count(), 1u);
  const std::string body = server.requests()[0].body;
  EXPECT_NE(body.find("Make it polite."), std::string::npos) << body;
  // The body is searched as raw JSON, where a line break is a backslash and an n, hence the
  // doubled backslash. The input " hi " arrives trimmed.
  EXPECT_NE(body.find("Input:\\nhi\\n\\nOutput:"), std::string::npos) << body;
}

}  // namespace
}  // namespace torvel::insertion
