#pragma once

// The built-in clean-up benchmark: 22 dictated sentences run through the same prompt, provider
// call and output checks as a dictation, each compared with the text a perfect clean-up returns,
// for every model given.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/result.h"
#include "detorvel/prompts.h"
#include "settings/app_settings.h"

namespace torvel::detorvel {

inline constexpr std::string_view kBenchmarkSuiteVersion = "2026-04-29";

struct DetorvelBenchmarkCase {
  std::string id;
  std::string category;
  std::string app_type;
  std::string input;
  std::string expected;
  std::vector<std::string> tests;
};

struct DetorvelBenchmarkIssue {
  std::string kind;
  std::string message;
};

struct DetorvelBenchmarkCaseResult {
  DetorvelBenchmarkCase benchmark_case;
  std::optional<std::string> output;
  std::optional<std::string> raw_output;
  bool passed = false;
  std::vector<DetorvelBenchmarkIssue> issues;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> error;
};

struct DetorvelBenchmarkModelResult {
  std::string provider;
  std::optional<std::string> model;
  std::uint64_t total = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  float score = 0.0F;
  std::uint64_t duration_ms = 0;
  std::vector<DetorvelBenchmarkCaseResult> cases;
};

struct DetorvelBenchmarkResult {
  std::string suite_version;
  std::vector<DetorvelBenchmarkModelResult> models;
};

// The built-in suite as JSON text.
std::string_view builtin_benchmark_suite_json();
Result<std::vector<DetorvelBenchmarkCase>> read_benchmark_suite(std::string_view json_text);

// Trimmed, curly quotes made straight, white-space runs made single spaces.
std::string comparison_words(std::string_view text);
std::string replace_chars(std::string_view text, char32_t first, char32_t second, char replacement);
DetorvelBenchmarkCase clone_benchmark_case(const DetorvelBenchmarkCase& benchmark_case);

// The issues of an output against the expected text; none means the case passed.
std::vector<DetorvelBenchmarkIssue> evaluate_benchmark_output(std::string_view expected,
                                                              std::string_view output);

// The provider call of one case: the reply text or the error sentence. The default calls the
// configured provider as a dictation does.
using BenchmarkProviderCall = std::function<Result<std::string>(
    const CleanupPrompt&, const settings::AiPostProcessingSettings&)>;

// Fails only when the suite cannot be read; provider failures become case results.
Result<DetorvelBenchmarkResult> run_benchmark_suite(
    const settings::AiPostProcessingSettings& settings, const std::vector<std::string>& model_names,
    const BenchmarkProviderCall& call = {});

// The model names of a run: trimmed, blanks dropped, sorted by bytes, duplicates removed.
std::vector<std::string> benchmark_model_list(std::vector<std::string> names);

}  // namespace torvel::detorvel

namespace torvel::json {

template <>
struct Table<detorvel::DetorvelBenchmarkCase> {
  using T = detorvel::DetorvelBenchmarkCase;
  static constexpr auto table = record<T>(
      "struct DetorvelBenchmarkCase", required("id", &T::id), required("category", &T::category),
      required("appType", &T::app_type), required("input", &T::input),
      required("expected", &T::expected), required("tests", &T::tests));
};

template <>
struct Table<detorvel::DetorvelBenchmarkIssue> {
  using T = detorvel::DetorvelBenchmarkIssue;
  static constexpr auto table =
      record<T>("struct DetorvelBenchmarkIssue", required("kind", &T::kind),
                required("message", &T::message));
};

template <>
struct Table<detorvel::DetorvelBenchmarkCaseResult> {
  using T = detorvel::DetorvelBenchmarkCaseResult;
  static constexpr auto table =
      record<T>("struct DetorvelBenchmarkCaseResult", required("case", &T::benchmark_case),
                required("output", &T::output), required("rawOutput", &T::raw_output),
                required("passed", &T::passed), required("issues", &T::issues),
                required("durationMs", &T::duration_ms), required("error", &T::error));
};

template <>
struct Table<detorvel::DetorvelBenchmarkModelResult> {
  using T = detorvel::DetorvelBenchmarkModelResult;
  static constexpr auto table = record<T>(
      "struct DetorvelBenchmarkModelResult", required("provider", &T::provider),
      required("model", &T::model), required("total", &T::total), required("passed", &T::passed),
      required("failed", &T::failed), required("score", &T::score),
      required("durationMs", &T::duration_ms), required("cases", &T::cases));
};

template <>
struct Table<detorvel::DetorvelBenchmarkResult> {
  using T = detorvel::DetorvelBenchmarkResult;
  static constexpr auto table =
      record<T>("struct DetorvelBenchmarkResult", required("suiteVersion", &T::suite_version),
                required("models", &T::models));
};

}  // namespace torvel::json
