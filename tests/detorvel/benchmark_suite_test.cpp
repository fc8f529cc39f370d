// The clean-up benchmark: the built-in suite, the comparison rules and the runner.

#include <gtest/gtest.h>

#include "core/json/record.h"
#include "detorvel/benchmark_suite.h"

namespace torvel::detorvel {
namespace {

// The reader must keep the order of the JSON, as the first, eighth and last cases are checked by
// position.
TEST(BenchmarkSuite, BuiltInSuiteReadsAs22UniqueCases) {
  auto suite = read_benchmark_suite(builtin_benchmark_suite_json());
  ASSERT_TRUE(suite) << suite.error().message;
  ASSERT_EQ(suite->size(), 22u);
  EXPECT_EQ(suite->front().id, "no-word-dropping");
  EXPECT_EQ(suite->back().id, "partial-sentence-preservation");
  EXPECT_EQ((*suite)[7].tests,
            (std::vector<std::string>{"preserve instruction", "question detection"}));
  // The set merges duplicates, so finding 22 ids in it proves that no two cases share one.
  std::set<std::string> ids;
  for (const auto& c : *suite)
    ids.insert(c.id);
  EXPECT_EQ(ids.size(), 22u);
}

// An empty array with white space around it is a valid suite. The refused case has neither an
// expected text nor a list of tests, and a missing field is an error rather than a default.
TEST(BenchmarkSuite, ReaderRefusesIncompleteCasesAndTrailingText) {
  EXPECT_TRUE(read_benchmark_suite(" [] \n"));
  EXPECT_FALSE(read_benchmark_suite("[] x"));
  auto missing =
      read_benchmark_suite(R"([{"id":"a","category":"b","appType":"other","input":"x"}])");
  ASSERT_FALSE(missing);
}

TEST(BenchmarkSuite, ComparisonWordsStraightenQuotesAndSpaces) {
  // The no-break space and each run of spaces become one space, the ends are trimmed and curly
  // quotes turn straight, so a model isn't marked down for typography.
  EXPECT_EQ(comparison_words("  Tell\u00a0John   I\u2019ll  \u201Cgo\u201D\n"),
            "Tell John I'll \"go\"");
  EXPECT_EQ(replace_chars("a\u2018b\u2019c", U'\u2018', U'\u2019', '\''), "a'b'c");
}

// Differences are ranked. Equal text after normalising raises nothing; a different word count
// gives added_words or removed_words, even when the punctuation differs too. With equal counts,
// the same words give formatting_error and the rest wrong_correction. Case matters, so "can" for
// "Can" is a wrong correction.
TEST(BenchmarkSuite, EvaluationRaisesTheIssuesOfEachDifference) {
  struct Case {
    std::string expected;
    std::string output;
    std::vector<std::string> kinds;
    std::string first_message;
  };
  const std::vector<Case> cases = {
      {"Can you check this?", "Can you check this?", {}, ""},
      {"Tell John I'll call him.", "Tell  John I\u2019ll call him.", {}, ""},
      {"Can you check this?",
       "Can you check this.",
       {"formatting_error"},
       "Words match, but punctuation or formatting differs."},
      {"Can you check this?",
       "can you check this?",
       {"wrong_correction"},
       "Output does not match the expected correction."},
      {"Can you check this?",
       "Can you check this now.",
       {"added_words"},
       "Output has 5 words; expected 4."},
      {"Can you check this?",
       "Can you check?",
       {"removed_words"},
       "Output has 3 words; expected 4."},
      {"Check this later.",
       "Check this later - .",
       {"wrong_correction"},  // a lone dash is no word: the counts agree
       "Output does not match the expected correction."},
  };
  for (const auto& c : cases) {
    const auto issues = evaluate_benchmark_output(c.expected, c.output);
    std::vector<std::string> kinds;
    for (const auto& issue : issues)
      kinds.push_back(issue.kind);
    EXPECT_EQ(kinds, c.kinds) << c.output;
    // Rows that expect no issue have no first message to compare, and front() on an empty list
    // would be undefined.
    if (!issues.empty()) {
      EXPECT_EQ(issues.front().message, c.first_message) << c.output;
    }
  }
}

// Names are trimmed before they are compared, so " b " and "b" merge, and names that are blank
// after trimming are dropped.
TEST(BenchmarkSuite, ModelListIsTrimmedSortedAndUnique) {
  EXPECT_EQ(benchmark_model_list({" b ", "a", "", "b", "  "}),
            (std::vector<std::string>{"a", "b"}));
}

// Settings with a recognisable model name, so a test can tell whether the runner fell back to the
// configured model.
settings::AiPostProcessingSettings ollama_settings() {
  settings::AiPostProcessingSettings s;
  s.provider = "ollama";
  s.ollama_model = "configured";
  return s;
}

TEST(BenchmarkSuite, RunnerScoresEachModelAndKeepsGoingAfterErrors) {
  int calls = 0;
  const std::set<std::string> failing = {"basic-grammar", "question-mark", "no-synonyms"};
  auto suite = *read_benchmark_suite(builtin_benchmark_suite_json());
  BenchmarkProviderCall call =
      [&](const CleanupPrompt& prompt,
          const settings::AiPostProcessingSettings&) -> Result<std::string> {
    // The fake provider is told no case id, so it counts calls. This relies on the runner going
    // through the cases one after another in suite order, model by model: call 22 is the first
    // case of the second model.
    const auto& c = suite[static_cast<std::size_t>(calls++ % 22)];
    // Confirms that the prompt was built from the same case the counter points at.
    EXPECT_NE(prompt.user_message.find(c.input), std::string::npos);
    if (failing.contains(c.id)) return fail("Provider down.");
    return c.expected;
  };
  auto result = run_benchmark_suite(ollama_settings(), {" b ", "a", "", "b"}, call);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->suite_version, "2026-04-29");
  ASSERT_EQ(result->models.size(), 2u);
  EXPECT_EQ(result->models[0].model, "a");
  EXPECT_EQ(result->models[1].model, "b");
  const auto& model = result->models[0];
  EXPECT_EQ(model.provider, "ollama");
  EXPECT_EQ(model.total, 22u);
  EXPECT_EQ(model.passed, 19u);
  EXPECT_EQ(model.failed, 3u);
  // EXPECT_EQ compares floats exactly, so the order of the operations matters here: 19 / 22 * 100
  // is about 86.36.
  EXPECT_EQ(model.score, 19.0F / 22.0F * 100.0F);
  const auto& failed = model.cases[1];
  EXPECT_EQ(failed.benchmark_case.id, "basic-grammar");
  EXPECT_FALSE(failed.passed);
  // A provider error leaves both texts empty. The message is kept in the case and appears again as
  // an issue of kind "error".
  EXPECT_FALSE(failed.output || failed.raw_output);
  EXPECT_EQ(failed.error, "Provider down.");
  ASSERT_EQ(failed.issues.size(), 1u);
  EXPECT_EQ(failed.issues[0].kind, "error");
}

TEST(BenchmarkSuite, WithoutNamesTheConfiguredModelOrAnUnnamedEntryIsScored) {
  // A provider that fails each time is enough here, since only the choice of model names and the
  // shape of the result are tested.
  BenchmarkProviderCall fails =
      [](const CleanupPrompt&, const settings::AiPostProcessingSettings&) -> Result<std::string> {
    return fail("no");
  };
  auto configured = run_benchmark_suite(ollama_settings(), {}, fails);
  ASSERT_EQ(configured->models.size(), 1u);
  EXPECT_EQ(configured->models[0].model, "configured");
  EXPECT_EQ(configured->models[0].score, 0.0F);
  auto blank = ollama_settings();
  // A name made only of spaces counts as none, yet the run still yields one entry, without a model
  // name.
  blank.ollama_model = "  ";
  auto unnamed = run_benchmark_suite(blank, {}, fails);
  ASSERT_EQ(unnamed->models.size(), 1u);
  EXPECT_FALSE(unnamed->models[0].model);
  const std::string json = json::to_json(*unnamed);
  // The expected prefix stops right after the durationMs key because the measured time varies
  // between runs. An absent model is written as null, and the score keeps its decimal point.
  EXPECT_TRUE(json.starts_with(
      R"({"suiteVersion":"2026-04-29","models":[{"provider":"ollama","model":null,"total":22,"passed":0,"failed":22,"score":0.0,"durationMs":)"))
      << json.substr(0, 200);
  EXPECT_NE(json.find(R"("issues":[{"kind":"error","message":"no"}])"), std::string::npos);
}

// The real provider path: an Ollama address where nothing listens fails every case.
TEST(BenchmarkSuite, UnreachableProviderGivesAResultWithEveryCaseFailed) {
  auto s = ollama_settings();
  s.ollama_endpoint = "http://127.0.0.1:9";
  // Bounds the wait for each of the 22 requests, should the address not refuse them at once.
  s.timeout_ms = 2000;
  // With no call passed in, the runner uses its own provider code instead of a fake.
  auto result = run_benchmark_suite(s, {});
  // The run as a whole still succeeds; failures are recorded case by case.
  ASSERT_TRUE(result);
  ASSERT_EQ(result->models.size(), 1u);
  EXPECT_EQ(result->models[0].failed, 22u);
  for (const auto& c : result->models[0].cases)
    EXPECT_TRUE(c.error) << c.benchmark_case.id;
}

}  // namespace
}  // namespace torvel::detorvel
