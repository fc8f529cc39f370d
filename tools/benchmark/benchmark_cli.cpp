/*
 * Runs the local clean-up benchmark from command-line options to exit status. benchmark_main
 * collects the arguments and run_benchmark_cli passes them through parsing, the suite, the printed
 * summary and the optional JSON report, stopping at the first step that fails. Errors travel up as
 * Result values, and benchmark_main alone prints them, to standard error. The string `out` is
 * shared between execute_benchmark and write_benchmark_report, so it must be emptied once its text
 * has been printed.
 */
#include "benchmark_cli.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "core/file_io.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/text.h"
#include "settings/data_paths.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"

namespace torvel::benchmark {

// Declared outside the unnamed namespace below because the json::Table specialization names it,
// and that specialization has to stand in torvel::json. That is why the benchmark namespace closes
// and opens again around it.
struct BenchmarkReport {
  std::string provider;
  std::string generated_at;
  detorvel::DetorvelBenchmarkResult results;
};

}  // namespace torvel::benchmark

namespace torvel::json {

template <>
struct Table<benchmark::BenchmarkReport> {
  using T = benchmark::BenchmarkReport;
  static constexpr auto table =
      record<T>("struct BenchmarkReport", required("provider", &T::provider),
                required("generatedAt", &T::generated_at), required("results", &T::results));
};

}  // namespace torvel::json

namespace torvel::benchmark {
namespace {

constexpr std::string_view kEndpointRefused =
    "--endpoint is not supported for the local De-Torvel benchmark.";
// The limit applies to each model separately, not to the whole summary.
constexpr std::size_t kMostFailureLines = 8;

// Characters, not bytes: a UTF-8 continuation byte starts no character.
std::size_t char_count(std::string_view text) {
  // For "é", the bytes C3 A9, the mask turns A9 into 80 and skips it, so the count is 1. Padding
  // by bytes would shift the columns after such a name.
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Pads on the right and never cuts: a text longer than the width is kept whole and pushes the
// later columns along.
std::string left(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t n = char_count(text);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string right(std::string_view text, std::size_t width) {
  const std::size_t n = char_count(text);
  std::string out = n < width ? std::string(width - n, ' ') : std::string();
  out += text;
  return out;
}

// One digit after the point, the nearest tenth of the float's exact value, ties to even.
std::string score_text(float score) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(score));
  return buffer;
}

std::string table_row(std::string_view a, std::string_view b, std::string_view c,
                      std::string_view d, std::string_view e) {
  return fmt::format("{} {} {} {} {}\n", left(a, 28), right(b, 8), right(c, 10), right(d, 8),
                     right(e, 8));
}

// The saved settings as they are, or the defaults when there is no file. Unlike a full load this
// writes nothing: no key moves to the secret store and no list goes into torvel.db.
Result<settings::AppSettings> read_saved_settings(const settings::TorvelDataPaths& paths) {
  auto bytes = read_whole_file(paths.settings_path);
  // Only a missing file falls back to the defaults. Another read error, or a file that does not
  // parse, ends the run, so scores are never quietly measured with settings the user did not
  // choose.
  if (!bytes && bytes.error().kind == ErrorKind::NotFound) return settings::default_app_settings();
  if (!bytes) return fail(bytes.error());
  auto stored = settings::parse_stored_settings(*bytes);
  if (!stored) return fail(stored.error());
  return settings::app_settings_from_stored(*stored);
}

}  // namespace

Result<BenchmarkArgs> parse_benchmark_args(const std::vector<std::string>& args) {
  BenchmarkArgs parsed;
  for (const auto& arg : args) {
    if (!arg.starts_with("--")) continue;
    const std::string_view rest = std::string_view(arg).substr(2);
    // Without "=", find gives npos: the key is then the whole rest and the value is empty, so a
    // bare "--json" leaves the path unset.
    const auto equals = rest.find('=');
    const std::string_view key = rest.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : rest.substr(equals + 1);
    // Checked before the value is looked at, so "--endpoint" is refused even when empty.
    if (key == "endpoint") return fail(std::string(kEndpointRefused));
    const std::string_view trimmed = trim(value);
    if (key == "json") {
      if (!trimmed.empty()) parsed.json_path = std::string(trimmed);
    } else if (key == "model") {
      // Replaces the list instead of adding to it, so the later of "--model" and "--models" wins.
      // An empty "--model=" keeps the earlier names, whereas an empty "--models=" clears them.
      if (!trimmed.empty()) parsed.model_names = {std::string(trimmed)};
    } else if (key == "models") {
      parsed.model_names.clear();
      std::string_view pieces = value;
      // Takes one name per pass and drops empty pieces: "a,,b" yields "a", then nothing, then "b".
      // The last piece has no comma, and that ends the loop after the piece was added.
      for (;;) {
        const auto comma = pieces.find(',');
        const auto name = trim(pieces.substr(0, comma));
        if (!name.empty()) parsed.model_names.emplace_back(name);
        if (comma == std::string_view::npos) break;
        pieces.remove_prefix(comma + 1);
      }
    } else if (key == "level") {
      if (!trimmed.empty()) parsed.cleanup_level = std::string(trimmed);
    }
  }
  return parsed;
}

Result<settings::AiPostProcessingSettings> prepare_benchmark_settings(
    const std::optional<std::string>& cleanup_level) {
  auto paths = settings::resolve_data_paths();
  if (!paths) return fail(paths.error());
  auto loaded = read_saved_settings(*paths);
  if (!loaded) return fail(loaded.error());
  // A copy of the loaded section; the overrides below hold for this run and are not saved here.
  auto ai = loaded->ai_post_processing;
  ai.enabled = true;
  ai.provider = "local";
  ai.local_runtime = "in-process";
  ai.temperature = 0.0F;
  // Limits of zero or less are replaced by usable ones, while a positive saved value is kept, even
  // a very small one.
  if (ai.max_tokens < 1) ai.max_tokens = 160;
  if (ai.timeout_ms < 1) ai.timeout_ms = 6000;
  // The level is handed on as typed: the prompt choice ignores case, and any other word than
  // "polished" scores the minimal level.
  if (cleanup_level) ai.cleanup_level = *cleanup_level;
  return ai;
}

Result<detorvel::DetorvelBenchmarkResult> execute_benchmark(const BenchmarkArgs& args,
                                                            std::string& out) {
  auto settings = prepare_benchmark_settings(args.cleanup_level);
  if (!settings) return fail(settings.error());
  out += fmt::format("Cleanup level: {}\n", settings->cleanup_level);
  // Printed and flushed before the suite starts, so the level shows while the models run. Clearing
  // `out` afterwards matters because run_benchmark_cli prints the same string at the end and would
  // repeat the line.
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  out.clear();
  auto result = detorvel::run_benchmark_suite(*settings, args.model_names);
  if (!result) return fail(result.error());
  return result;
}

std::string format_benchmark_summary(const detorvel::DetorvelBenchmarkResult& result) {
  std::string out = "\nDe-Torvel local benchmark\n\n";
  out += table_row("model", "score", "passed", "failed", "seconds");
  out += std::string(68, '-') + "\n";
  for (const auto& model : result.models) {
    // The score is padded to 7 and the percent sign fills the eighth place, so 87.5 becomes three
    // spaces and "87.5%", in line with the 8-wide heading. table_row would put a space before the
    // sign.
    out += fmt::format("{} {}% {} {} {}\n", left(model.model.value_or("selected"), 28),
                       right(score_text(model.score), 7),
                       right(fmt::format("{}/{}", model.passed, model.total), 10),
                       right(std::to_string(model.failed), 8),
                       right(std::to_string(model.duration_ms / 1000), 8));
  }
  for (const auto& model : result.models) {
    // Pointers into model.cases avoid copying the cases; they stay valid because `result` is const
    // and outlives this vector.
    std::vector<const detorvel::DetorvelBenchmarkCaseResult*> failed;
    for (const auto& c : model.cases) {
      if (!c.passed) failed.push_back(&c);
    }
    if (failed.empty()) continue;
    out += fmt::format("\n{} failures:\n", model.model.value_or("selected model"));
    for (std::size_t i = 0; i < failed.size() && i < kMostFailureLines; ++i) {
      const auto& c = *failed[i];
      std::string kinds;
      for (const auto& issue : c.issues) {
        if (!kinds.empty()) kinds += ", ";
        kinds += issue.kind;
      }
      out += fmt::format("- {}: expected \"{}\"; got \"{}\" ({})\n", c.benchmark_case.id,
                         c.benchmark_case.expected, c.output.value_or("<error>"), kinds);
    }
    // With 11 failed cases, 8 are listed and this line reads "...3 more"; with exactly 8 it is
    // left out.
    if (failed.size() > kMostFailureLines) {
      out += fmt::format("  ...{} more\n", failed.size() - kMostFailureLines);
    }
  }
  return out;
}

std::string benchmark_report_json(const detorvel::DetorvelBenchmarkResult& result,
                                  std::uint64_t generated_at_seconds) {
  const BenchmarkReport report{"local", std::to_string(generated_at_seconds), result};
  return json::to_json(report, json::Style::Pretty);
}

Result<void> write_benchmark_report(const std::optional<std::string>& json_path,
                                    const detorvel::DetorvelBenchmarkResult& result,
                                    std::string& out) {
  // No path means no report was asked for: that counts as success, and `out` is left untouched.
  if (!json_path) return {};
  std::filesystem::path path(*json_path);
  // A relative path is resolved against the working directory, so the "Wrote" line names the full
  // location. The error_code overloads return failures as results instead of throwing.
  if (!path.is_absolute()) {
    std::error_code error;
    const auto cwd = std::filesystem::current_path(error);
    if (error) return fail(os_error_text(error.value()));
    path = cwd / path;
  }
  if (path.has_parent_path()) {
    std::error_code error;
    // Directories that already exist are not an error here.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail(os_error_text(error.value()));
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  const std::string document =
      benchmark_report_json(result, seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
  // Written whole or not at all: an interrupted run never leaves half a report.
  if (auto written = replace_file_atomically(path, document); !written) {
    return fail(written.error());
  }
  out += fmt::format("\nWrote {}\n", settings::path_to_string(path));
  return {};
}

Result<void> run_benchmark_cli(const std::vector<std::string>& args) {
  auto parsed = parse_benchmark_args(args);
  if (!parsed) return fail(parsed.error());
  std::string out;
  auto result = execute_benchmark(*parsed, out);
  if (!result) return fail(result.error());
  // The summary is printed before the report is written, so a failed write does not cost the user
  // the scores of a finished run.
  std::fputs(format_benchmark_summary(*result).c_str(), stdout);
  std::fflush(stdout);
  // The outcome is held back instead of returned at once, so that `out` is printed first.
  auto written = write_benchmark_report(parsed->json_path, *result, out);
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  return written;
}

int benchmark_main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  auto outcome = run_benchmark_cli(args);
  // Flushes standard output first, so that the error message follows the results when both streams
  // go to the same place.
  std::fflush(stdout);
  if (!outcome) {
    std::fputs((outcome.error().message + "\n").c_str(), stderr);
    return 1;
  }
  return 0;
}

}  // namespace torvel::benchmark
