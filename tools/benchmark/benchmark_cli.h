#pragma once

// detorvel_benchmark: scores local clean-up models on the built-in suite. The steps of one run,
// each after the previous one returned: the options, the run's settings and the suite, the score
// table, the JSON report.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "detorvel/benchmark_suite.h"
#include "settings/app_settings.h"

namespace torvel::benchmark {

struct BenchmarkArgs {
  std::optional<std::string> json_path;
  std::vector<std::string> model_names;
  std::optional<std::string> cleanup_level;
};

// Options are "--key=value" arguments; anything else is ignored. "--endpoint" is refused.
Result<BenchmarkArgs> parse_benchmark_args(const std::vector<std::string>& args);

// The saved clean-up settings, read without changing the data folder, forced onto the local
// in-process runtime for one run.
Result<settings::AiPostProcessingSettings> prepare_benchmark_settings(
    const std::optional<std::string>& cleanup_level);

// Prints "Cleanup level: ..." and runs the suite. An unknown model id ends the run before any
// model is loaded.
Result<detorvel::DetorvelBenchmarkResult> execute_benchmark(const BenchmarkArgs& args,
                                                            std::string& out);

// The title, the score table and the failed cases.
std::string format_benchmark_summary(const detorvel::DetorvelBenchmarkResult& result);

// The report document: provider "local", the time written and the whole result, pretty JSON.
std::string benchmark_report_json(const detorvel::DetorvelBenchmarkResult& result,
                                  std::uint64_t generated_at_seconds);

// Writes the report (atomically) when a path was given and appends the "Wrote" line to `out`.
Result<void> write_benchmark_report(const std::optional<std::string>& json_path,
                                    const detorvel::DetorvelBenchmarkResult& result,
                                    std::string& out);

// The whole run; every line for standard output goes through `print` as soon as it is ready.
Result<void> run_benchmark_cli(const std::vector<std::string>& args);

// The process entry: the exit status.
int benchmark_main(int argc, char** argv);

}  // namespace torvel::benchmark
