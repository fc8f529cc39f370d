// detorvel_benchmark: option rules, the console summary and the report byte for byte, and whole
// runs of the program against a private data folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "benchmark_cli.h"
#include "core/json/value.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"

#if defined(DETORVEL_BENCHMARK_TEST_CATALOG_PROGRAM) && defined(DETORVEL_LLAMA_PROGRAM)
#include "detorvel/catalog.h"
#include "detorvel/verification.h"
#include "tiny_llama.h"
#endif

namespace torvel::benchmark {
namespace {

using detorvel::DetorvelBenchmarkCaseResult;
using detorvel::DetorvelBenchmarkModelResult;
using detorvel::DetorvelBenchmarkResult;

// An option counts just as --key=value with the exact lower-case key. The text is split at the
// first equals sign, so --json=a=b.json gives "a=b.json", and the value is trimmed. Anything else
// is skipped without an error, such as --json followed by a separate word.
TEST(BenchmarkArgsTest, OptionsFollowTheKeyEqualsValueRules) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> json;
    std::vector<std::string> models;
    std::optional<std::string> level;
  };
  // An empty --json= or --model= leaves an earlier value in place; otherwise the last one wins.
  // The two model options write the same list: --model=x replaces what --models=y,z gave, and
  // --models= empties it even after --model=x. A list is split at commas, blanks around names and
  // empty names are dropped, and repeated names stay.
  const std::vector<Case> cases = {
      {{}, {}, {}, {}},
      {{"--json"}, {}, {}, {}},
      {{"--json="}, {}, {}, {}},
      {{"--json= out.json "}, "out.json", {}, {}},
      {{"--json", "out.json"}, {}, {}, {}},
      {{"--json=a=b.json"}, "a=b.json", {}, {}},
      {{"--json =out.json"}, {}, {}, {}},
      {{"--json=a.json", "--json="}, "a.json", {}, {}},
      {{"--json=a.json", "--json=b.json"}, "b.json", {}, {}},
      {{"--models=a, b,,a"}, {}, {"a", "b", "a"}, {}},
      {{"--models=a b"}, {}, {"a b"}, {}},
      {{"--model=x", "--models="}, {}, {}, {}},
      {{"--models=y,z", "--model=x"}, {}, {"x"}, {}},
      {{"--model=x", "--model="}, {}, {"x"}, {}},
      {{"--level=Polished"}, {}, {}, "Polished"},
      {{"--JSON=x", "--jsonx=y", "--verbose", "-json=x", "json=x", "-", "--"}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_benchmark_args(c.args);
    ASSERT_TRUE(parsed);
    // Just the first argument labels a failure, so cases that begin alike, such as the two
    // starting with --json=a.json, are told apart by the values printed.
    const std::string label = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(parsed->json_path, c.json) << label;
    EXPECT_EQ(parsed->model_names, c.models) << label;
    EXPECT_EQ(parsed->cleanup_level, c.level) << label;
  }
  // The endpoint option is the exception to skipping: it is an error with or without a value, and
  // also after a valid option.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--endpoint"}, {"--endpoint="}, {"--json=a", "--endpoint=x"}}) {
    auto parsed = parse_benchmark_args(args);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message,
              "--endpoint is not supported for the local De-Torvel benchmark.");
  }
}

// Builds one scored case with a fixed expected text. Leaving the output out stands for a call that
// failed, which the summary shows as <error>. The issue text "m" is filler, as the summary prints
// just the issue kinds.
DetorvelBenchmarkCaseResult case_result(std::string id, bool passed,
                                        std::optional<std::string> output,
                                        std::vector<std::string> kinds) {
  DetorvelBenchmarkCaseResult r;
  r.benchmark_case.id = std::move(id);
  r.benchmark_case.expected = "Check this.";
  r.passed = passed;
  r.output = std::move(output);
  for (auto& kind : kinds)
    r.issues.push_back({std::move(kind), "m"});
  return r;
}

TEST(BenchmarkSummaryTest, MatchesTheConsoleLayout) {
  DetorvelBenchmarkResult result;
  // The name fills the 28-character column exactly. 999 ms prints as 0 seconds, since the time is
  // cut to whole seconds and not rounded. No failure list follows for a model that passed.
  DetorvelBenchmarkModelResult perfect{.provider = "local",
                                       .model = "exactly-twenty-eight-chars-x",
                                       .total = 22,
                                       .passed = 22,
                                       .failed = 0,
                                       .score = 100.0F,
                                       .duration_ms = 999};
  perfect.cases.push_back(case_result("ok", true, "Check this.", {}));
  // Without a model name the table and the failure heading say "selected". The score is 19 / 22 *
  // 100 = 86.36..., printed as 86.4%, and 1999 ms gives 1 second.
  DetorvelBenchmarkModelResult unnamed{.provider = "local",
                                       .total = 22,
                                       .passed = 19,
                                       .failed = 3,
                                       .score = 19.0F / 22.0F * 100.0F,
                                       .duration_ms = 1999};
  unnamed.cases.push_back(case_result("a", false, std::nullopt, {"error"}));
  // A line break in the output is printed as it is, so one failure can take two lines. The kinds
  // are joined with a comma and a blank.
  unnamed.cases.push_back(
      case_result("b", false, "Check\nthis", {"added_words", "formatting_error"}));
  // A failed case without issues still gets its brackets, with nothing between them.
  unnamed.cases.push_back(case_result("c", false, "x", {}));
  // A name longer than the column is not cut; it pushes the rest of its row to the right.
  DetorvelBenchmarkModelResult many{.provider = "local",
                                    .model = "a-much-longer-model-id-than-the-column",
                                    .total = 20,
                                    .passed = 0,
                                    .failed = 20,
                                    .score = 0.0F,
                                    .duration_ms = 61000};
  for (int i = 0; i < 20; ++i)
    many.cases.push_back(case_result("f" + std::to_string(i), false, "y", {"wrong_correction"}));
  result.models = {perfect, unnamed, many};
  std::string expected =
      "\nDe-Torvel local benchmark\n\n"
      "model                           score     passed   failed  seconds\n"
      "--------------------------------------------------------------------\n"
      "exactly-twenty-eight-chars-x   100.0%      22/22        0        0\n"
      "selected                        86.4%      19/22        3        1\n"
      "a-much-longer-model-id-than-the-column     0.0%       0/20       20       61\n"
      "\nselected model failures:\n"
      "- a: expected \"Check this.\"; got \"<error>\" (error)\n"
      "- b: expected \"Check this.\"; got \"Check\nthis\" (added_words, formatting_error)\n"
      "- c: expected \"Check this.\"; got \"x\" ()\n"
      "\na-much-longer-model-id-than-the-column failures:\n";
  // The list stops after eight failures and counts the others: 20 failed, 8 shown, "...12 more".
  for (int i = 0; i < 8; ++i)
    expected +=
        "- f" + std::to_string(i) + ": expected \"Check this.\"; got \"y\" (wrong_correction)\n";
  expected += "  ...12 more\n";
  EXPECT_EQ(format_benchmark_summary(result), expected);
}

TEST(BenchmarkSummaryTest, ScoresRoundHalfToEvenAndEmptyResultsPrintOnlyTheHeader) {
  DetorvelBenchmarkResult result;
  // Both scores are exact in binary, so they are true ties at one decimal: 6.25 goes down to the
  // even 6.2 and 18.75 up to the even 18.8. Rounding half up would print 6.3 for the first.
  for (float score : {6.25F, 18.75F}) {
    result.models.push_back(DetorvelBenchmarkModelResult{.model = "m", .score = score});
  }
  const auto text = format_benchmark_summary(result);
  EXPECT_NE(text.find("m                                6.2%"), std::string::npos) << text;
  EXPECT_NE(text.find("m                               18.8%"), std::string::npos) << text;
  // A result without models still prints the title, the heading and the rule of 68 dashes.
  EXPECT_EQ(format_benchmark_summary({}),
            "\nDe-Torvel local benchmark\n\n"
            "model                           score     passed   failed  seconds\n" +
                std::string(68, '-') + "\n");
}

TEST(BenchmarkReportTest, PrettyDocumentWithEveryKey) {
  DetorvelBenchmarkResult result{.suite_version = "2026-04-29"};
  DetorvelBenchmarkModelResult model{
      .provider = "local", .total = 1, .passed = 0, .failed = 1, .score = 0.0F, .duration_ms = 5};
  DetorvelBenchmarkCaseResult c;
  // The initializer is positional, so its order must follow the struct: id, category, app type,
  // input, expected text, tests. The quotes and the line break are there to be escaped in the
  // report.
  c.benchmark_case = {"id", "cat", "other", "in \"q\"", "Ex.\n", {}};
  c.issues.push_back({"error", "down"});
  c.duration_ms = 3;
  c.error = "down";
  model.cases.push_back(c);
  result.models.push_back(model);
  // Pins the order of the keys and the two-space indent. Missing values are written as null and
  // not left out, an empty list stays on one line, a whole score keeps its decimal as 0.0, and no
  // newline follows the last brace.
  const std::string expected = R"({
  "provider": "local",
  "generatedAt": "0",
  "results": {
    "suiteVersion": "2026-04-29",
    "models": [
      {
        "provider": "local",
        "model": null,
        "total": 1,
        "passed": 0,
        "failed": 1,
        "score": 0.0,
        "durationMs": 5,
        "cases": [
          {
            "case": {
              "id": "id",
              "category": "cat",
              "appType": "other",
              "input": "in \"q\"",
              "expected": "Ex.\n",
              "tests": []
            },
            "output": null,
            "rawOutput": null,
            "passed": false,
            "issues": [
              {
                "kind": "error",
                "message": "down"
              }
            ],
            "durationMs": 3,
            "error": "down"
          }
        ]
      }
    ]
  }
})";
  // The second argument is the time of the report, which appears as the string "0" and not as a
  // number. Passing it in keeps the document the same on each run.
  EXPECT_EQ(benchmark_report_json(result, 0), expected);
}

#ifdef DETORVEL_BENCHMARK_PROGRAM

// Runs the real program with its data folder inside the test's own. The helper variable is given
// no value, so that one set in the developer's shell does not steer the result.
testing::ProgramRun run_benchmark(const testing::TempDataFolder& folder,
                                  std::vector<std::string> args) {
  testing::ProgramOptions options;
  options.args = std::move(args);
  options.env["APPDATA"] = folder.path().string();
  options.env["TORVEL_DETORVEL_LLAMA_HELPER"] = std::nullopt;
  return testing::run_program(DETORVEL_BENCHMARK_PROGRAM, options);
}

TEST(BenchmarkProgramTest, EndpointIsRefusedBeforeAnythingIsRead) {
  testing::TempDataFolder folder;
  // A report path stands before the refused option, so the run also shows that a valid option
  // ahead of it does not get the benchmark going. Standard output stays empty; the reason goes to
  // standard error.
  auto run = run_benchmark(folder, {"--json=x.json", "--endpoint=http://127.0.0.1:1"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "--endpoint is not supported for the local De-Torvel benchmark.\n");
}

// A name the catalogue does not know is scored with the catalogue's first model and keeps its own
// name in the table and the report.
TEST(BenchmarkProgramTest, UnknownModelIsScoredWithTheFirstCatalogueModel) {
  testing::TempDataFolder folder;
  const auto report_path = folder.file("run.json");
  // The first name is the catalogue's own first entry and serves as the yardstick for the unknown
  // one.
  auto run = run_benchmark(
      folder, {"--models=gemma-3-4b-it-q4-k-m,nope", "--json=" + report_path.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The name column is 28 wide, then the score right-aligned in 8.
  const std::string row = "\nnope" + std::string(24 + 1 + 4, ' ') + "0.0%       0/22       22";
  EXPECT_NE(run.out.find(row), std::string::npos) << run.out;
  auto report = json::parse(folder.read("run.json"));
  ASSERT_TRUE(report);
  const auto& models = report->find("results")->find("models")->as_array();
  ASSERT_EQ(models.size(), 2u);
  std::vector<std::string> errors;
  // Takes the first case's error from each row. No model is installed in this folder, so that
  // error names the file which was looked for.
  for (const auto& model : models) {
    const auto& first_case = model.find("cases")->as_array().front();
    ASSERT_TRUE(first_case.find("error")->is_string());
    errors.push_back(first_case.find("error")->as_string());
  }
  EXPECT_EQ(models[1].find("model")->as_string(), "nope");
  // Both rows looked for the same (first) model file.
  EXPECT_EQ(errors[0], errors[1]);
  EXPECT_NE(errors[1].find("google_gemma-3-4b-it-Q4_K_M.gguf"), std::string::npos) << errors[1];
}

// The level line shows the level as typed; the run hands it on unchanged.
TEST(BenchmarkProgramTest, TheLevelLineShowsTheLevelAsTyped) {
  for (const std::string level : {"Polished", "strict"}) {
    testing::TempDataFolder folder;
    auto run = run_benchmark(folder, {"--level=" + level});
    // Failed cases do not make the run fail: without a model on disk the program still ends with
    // 0.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Cleanup level: " + level + "\n")) << run.out;
  }
}

TEST(BenchmarkProgramTest, WithoutAnInstalledModelEveryCaseFailsAndTheRunSucceeds) {
  testing::TempDataFolder folder;
  // A saved plain key and list must stay where they are: the benchmark only reads settings.
  const std::string saved =
      R"({"aiPostProcessing":{"apiKey":"plain-secret","cleanupLevel":"polished"},"phrases":["x"]})";
  folder.write("Torvel/settings.json", saved);
  // The test does not create the "reports" folder, so the program has to make it before writing.
  const auto report_path = folder.file("reports/run.json");
  // The level given here differs from the saved "polished" one, and the first output line must
  // show the one from the command line.
  auto run = run_benchmark(folder, {"--level=Strict", "--json=" + report_path.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with("Cleanup level: Strict\n\nDe-Torvel local benchmark\n\n"))
      << run.out;
  // With no model option the table has a single row, for the catalogue's first model. All 22 cases
  // fail, so the list shows 8 and sums up the other 14.
  EXPECT_NE(run.out.find("gemma-3-4b-it-q4-k-m             0.0%       0/22       22"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  ...14 more\n"), std::string::npos);
  EXPECT_TRUE(run.out.ends_with("  ...14 more\n\nWrote " + report_path.string() + "\n")) << run.out;
  auto report = json::parse(folder.read("reports/run.json"));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->find("provider")->as_string(), "local");
  const auto& models = report->find("results")->find("models")->as_array();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].find("failed")->as_u64(), 22u);
  EXPECT_EQ(folder.read("Torvel/settings.json"), saved);
  // A run that opened the program's database would leave this file behind.
  EXPECT_FALSE(std::filesystem::exists(folder.file("Torvel/torvel.db")));
}

#endif

#if defined(DETORVEL_BENCHMARK_TEST_CATALOG_PROGRAM) && defined(DETORVEL_LLAMA_PROGRAM)

// Read by the test build of the program. Its value has the form id=digest and names the one model
// file to approve.
constexpr std::string_view kOverrideVariable = "TORVEL_TEST_LLM_CATALOG";

// A data folder with the generated model at the default entry's catalogue path, and the
// environment that approves its digest for the test build of the program.
struct GeneratedModelRun {
  // The order matters: the path comes from the catalogue entry, the folder must exist before the
  // model is written, and the digest can be taken just from the finished file. The checks are
  // EXPECT because GoogleTest's fatal assertions cannot be used in a constructor.
  GeneratedModelRun() {
    entry = detorvel::local_llm_catalog().front();
    model_path = detorvel::local_model_path(folder.path() / "Torvel", entry);
    std::filesystem::create_directories(model_path.parent_path());
    EXPECT_TRUE(
        testing::write_tiny_llama(model_path, testing::tiny_llama_saying({"▁Hello", "▁world"})));
    auto digest = detorvel::sha256_file(model_path);
    EXPECT_TRUE(digest);
    // A failed digest is already reported by the line above; the test here keeps an error from
    // being read as a value.
    if (digest) sha256 = *digest;
    // Generous per-call time for a loaded machine; the tiny model answers in well under that.
    folder.write("Torvel/settings.json", R"({"AiPostProcessing":{"TimeoutMs":120000}})");
  }

  // The program, cut off by `timeout` should it ever hang.
  testing::ProgramRun run(const std::filesystem::path& program, std::vector<std::string> args) {
    testing::ProgramOptions options;
    // The program started is timeout, and the benchmark is its argument. After 600 seconds it
    // sends the ending signal and 10 seconds later kills what is left. Its exit code is then not
    // 0, so a hang shows up as a failed exit check.
    options.args = {"--kill-after=10", "600", program.string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env["APPDATA"] = folder.path().string();
    options.env["TORVEL_DETORVEL_LLAMA_HELPER"] = DETORVEL_LLAMA_PROGRAM;
    // The digest is that of the file just written, so the generated model passes under the default
    // entry's id although its content is not the catalogue's.
    options.env[std::string(kOverrideVariable)] = entry.id + "=" + sha256;
    // Two processors: the helper's threads then do not fight over a busy machine's cores.
    options.processors = 2;
    return testing::run_program("/usr/bin/timeout", options);
  }

  testing::TempDataFolder folder;
  detorvel::LlmCatalogEntry entry;
  std::filesystem::path model_path;
  std::string sha256;
};

// Every line of the score table and of the failure list has the layout of the console summary.
void expect_console_layout(const std::string& out, const std::string& report_path) {
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  // Stops before the lines below index into a shorter list. Six lines come before the score row at
  // index 6, and the last line names the report.
  ASSERT_GE(lines.size(), 8u) << out;
  // Neither the arguments nor the saved settings name a level in this run, so this is the default.
  EXPECT_EQ(lines[0], "Cleanup level: minimal");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "De-Torvel local benchmark");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "model                           score     passed   failed  seconds");
  EXPECT_EQ(lines[5], std::string(68, '-'));
  // The name has 20 characters and is padded to 28; the blank between the columns makes 29.
  EXPECT_EQ(lines[6].substr(0, 29), "gemma-3-4b-it-q4-k-m         ");
  // 28 for the name, 1 blank, 8 for the score, 11 for passed and 9 each for failed and seconds
  // make 66. The width holds whatever the score is, so the test need not know how many cases the
  // model passes.
  EXPECT_EQ(lines[6].size(), 66u) << lines[6];
  EXPECT_EQ(lines.back(), "Wrote " + report_path);
}

TEST(BenchmarkProgramTest, TheGeneratedModelAnswersEveryCase) {
  GeneratedModelRun setup;
  const auto report_path = setup.folder.file("run.json");
  // Uses the build that reads the catalogue override; the shipped program would refuse this model,
  // as the next test shows.
  auto run = setup.run(DETORVEL_BENCHMARK_TEST_CATALOG_PROGRAM, {"--json=" + report_path.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
  EXPECT_EQ(run.err, "");
  expect_console_layout(run.out, report_path.string());
  EXPECT_EQ(run.out.find("<error>"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("not installed"), std::string::npos) << run.out;

  auto report = json::parse(setup.folder.read("run.json"));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->find("provider")->as_string(), "local");
  const auto& results = *report->find("results");
  EXPECT_EQ(results.find("suiteVersion")->as_string(), "2026-04-29");
  const auto& models = results.find("models")->as_array();
  ASSERT_EQ(models.size(), 1u);
  const auto& model = models[0];
  EXPECT_EQ(model.find("model")->as_string(), "gemma-3-4b-it-q4-k-m");
  EXPECT_EQ(model.find("total")->as_u64(), 22u);
  const auto passed = model.find("passed")->as_u64();
  // Which cases pass is up to the scoring, as the model gives each of them the same reply. The
  // test therefore checks that the counts and the score agree with each other, not what they are.
  EXPECT_EQ(passed + model.find("failed")->as_u64(), 22u);
  // Compared as float, the type the score is kept in, and worked out again from the passed count.
  EXPECT_FLOAT_EQ(static_cast<float>(model.find("score")->as_f64()),
                  static_cast<float>(passed) / 22.0F * 100.0F);
  const auto& cases = model.find("cases")->as_array();
  ASSERT_EQ(cases.size(), 22u);
  std::uint64_t case_ms = 0;
  for (const auto& c : cases) {
    const std::string id = c.find("case")->find("id")->as_string();
    // The model answered: its reply is there and no call failed.
    EXPECT_TRUE(c.find("error")->is_null()) << id;
    ASSERT_TRUE(c.find("rawOutput")->is_string()) << id;
    // The mark in front of each generated token stands for a blank, so the raw reply begins with
    // one. A trimmed text here would mean that the report no longer holds the model's own reply.
    EXPECT_EQ(c.find("rawOutput")->as_string(), " Hello world") << id;
    EXPECT_TRUE(c.find("output")->is_string()) << id;
    // A wrong answer may well bring issues of other kinds; "error" is the kind that goes with a
    // failed call.
    for (const auto& issue : c.find("issues")->as_array())
      EXPECT_NE(issue.find("kind")->as_string(), "error") << id;
    // Each case's time is a whole number of milliseconds, so the sum can be slightly off. The
    // comparison after the loop allows 1 ms for each of the 22 cases.
    case_ms += c.find("durationMs")->as_u64();
  }
  // The model's time covers its cases.
  EXPECT_GE(model.find("durationMs")->as_u64() + 22, case_ms);
  // The first load proved the file and left its record beside it.
  EXPECT_TRUE(std::filesystem::exists(detorvel::verification_record_path(setup.model_path)));
}

// The shipped programs have no catalogue hook: the same folder and environment give every case
// the unverified-model error, and neither program carries the override's variable name.
TEST(BenchmarkProgramTest, ShippedProgramsIgnoreTheTestCatalogue) {
  GeneratedModelRun setup;
  auto run =
      setup.run(DETORVEL_BENCHMARK_PROGRAM, {"--json=" + setup.folder.file("run.json").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The helper and a model file are both in place here, so the 22 failures come from the model not
  // being approved.
  EXPECT_NE(run.out.find("gemma-3-4b-it-q4-k-m             0.0%       0/22       22"),
            std::string::npos)
      << run.out;
  // The record is written after a file has been proved, so its absence shows that the override did
  // not count.
  EXPECT_FALSE(std::filesystem::exists(detorvel::verification_record_path(setup.model_path)));

  std::vector<std::string> shipped = {DETORVEL_BENCHMARK_PROGRAM};
#ifdef TORVEL_VOICE_PROGRAM
  // The main program is searched as well when the build provides its path; otherwise the benchmark
  // alone is checked.
  shipped.push_back(TORVEL_VOICE_PROGRAM);
#endif
  // Reads the whole program as bytes and looks for the variable's name, which a build that asks
  // for the variable has to contain as text.
  const auto carries_variable = [](const std::string& program) {
    std::ifstream file(program, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // An unreadable file would give an empty string, in which the name is not found, and the test
    // would pass without having looked at anything.
    EXPECT_FALSE(bytes.str().empty()) << program;
    return bytes.str().find(kOverrideVariable) != std::string::npos;
  };
  for (const auto& program : shipped)
    EXPECT_FALSE(carries_variable(program)) << program;
  // The search itself works: the test build carries the name.
  EXPECT_TRUE(carries_variable(DETORVEL_BENCHMARK_TEST_CATALOG_PROGRAM));
}

#endif

}  // namespace
}  // namespace torvel::benchmark
