/*
 * Runs the devtool's cleanup command as a child process and compares what it prints with the
 * expected result. Each request is JSON passed on standard input, and a good one is answered with
 * JSON that holds the cleaned text and a record of the steps that changed it. A bad request gives
 * exit code 1 and one line of text. Because both output streams arrive in one string, the tests
 * check the exit code before they parse it.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json/value.h"

namespace torvel {
namespace {

// An exit code of -1 means the command could not be started or did not end by a normal exit, so it
// matches neither 0 nor 1 in the tests.
struct RunResult {
  int exit_code = -1;
  std::string out;
};

// Runs `torvel_devtool cleanup` with `input` on standard input; standard error joins the output.
RunResult run_cleanup(const std::string& input) {
  // The process id keeps test programs that run at the same time apart. Calls within one process
  // share the file name, so they must run one after another.
  const auto input_path = std::filesystem::temp_directory_path() /
                          ("torvel_cleanup_" + std::to_string(::getpid()) + ".json");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell opens it.
  std::ofstream(input_path) << input;
  const std::string command =
      std::string(TORVEL_DEVTOOL_PATH) + " cleanup < '" + input_path.string() + "' 2>&1";
  RunResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t read = 0;
  // Reading goes on until the child closes its output. Waiting in pclose first could block for
  // good on a child whose pipe is full.
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.out.append(buffer, read);
  int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::filesystem::remove(input_path);
  return result;
}

TEST(DevtoolCleanup, RunsEveryStageInPipelineOrder) {
  // Traced through: "BRB" becomes "be right back" whatever its case, "um" goes, "teh" becomes
  // "the", "three thirty pm" becomes "3:30pm" and "git hub" becomes "GitHub". The outer blanks and
  // the last comma are dropped, and no full stop is added.
  auto result = run_cleanup(R"({
    "text": "  BRB um teh meeting at three thirty pm. push it to git hub now,",
    "settings": {
      "phrases": [{"phrase": "brb", "text": "be right back"}],
      "userDictionary": [
        {"kind": "replacement", "from": "teh", "to": "the", "aiLearned": false},
        {"kind": "vocabulary", "word": "GitHub", "aiLearned": false}
      ],
      "writingStyles": {"email": "formal", "messaging": "casual", "other": "formal"}
    },
    "processName": "slack"
  })");
  ASSERT_EQ(result.exit_code, 0) << result.out;
  auto output = json::parse(result.out);
  ASSERT_TRUE(output.has_value()) << result.out;
  EXPECT_EQ(output->find("text")->as_string(),
            "be right back the meeting at 3:30pm. push it to GitHub now");
  // The request names no app type, so it is derived from the process name "slack".
  EXPECT_EQ(output->find("appType")->as_string(), "messaging");
  EXPECT_EQ(output->find("phraseUsed")->find("phrase")->as_string(), "brb");
  EXPECT_EQ(output->find("dictionaryReplacements")->as_array().size(), 1u);
  // Only "git hub" counts as a vocabulary correction. The change from "teh" is counted in
  // dictionaryReplacements.
  const auto& corrections = output->find("vocabularyCorrections")->as_array();
  ASSERT_EQ(corrections.size(), 1u);
  EXPECT_EQ(corrections[0].find("reason")->as_string(), "exact_lowercase_match");
  const auto& transforms = output->find("transforms")->as_array();
  ASSERT_FALSE(transforms.empty());
  // Only the first and last recorded stages are fixed here, so the test does not pin the order of
  // those between them.
  EXPECT_EQ(transforms.front().find("stage")->as_string(), "phrase");
  EXPECT_EQ(transforms.back().find("stage")->as_string(), "punctuation");
}

TEST(DevtoolCleanup, DefaultsAndExplicitAppType) {
  // Without settings the command still works and closes the sentence with a full stop. The
  // phraseUsed field is present but null when no phrase matched.
  auto result = run_cleanup(R"({"text": "hello", "appType": "email"})");
  ASSERT_EQ(result.exit_code, 0) << result.out;
  auto output = json::parse(result.out);
  ASSERT_TRUE(output.has_value()) << result.out;
  EXPECT_EQ(output->find("text")->as_string(), "hello.");
  EXPECT_TRUE(output->find("phraseUsed")->is_null());
  EXPECT_EQ(output->find("appType")->as_string(), "email");
}

TEST(DevtoolCleanup, BadRequestsFailWithAClearText) {
  struct Case {
    const char* input;
    const char* message;
  };
  // The column in the trailing comma case counts from 1 and points at the closing brace: the comma
  // is character 13 and the brace 14.
  const Case cases[] = {
      {R"({})", "missing field `text`"},
      {R"({"text": 1})", "`text` must be a string."},
      {R"({"text": "a", "appType": "web"})",
       "unknown variant `web`, expected one of `email`, `messaging`, `other`"},
      {R"({"text": "a",})", "trailing comma at line 1 column 14"},
      {R"({"text": "a", "settings": {"phrases": 5}})",
       "invalid type: integer `5`, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto result = run_cleanup(c.input);
    EXPECT_EQ(result.exit_code, 1) << c.input;
    // The whole output is compared, so an extra line on either stream fails the test too.
    EXPECT_EQ(result.out, std::string(c.message) + "\n") << c.input;
  }
}

}  // namespace
}  // namespace torvel
