// The cost of one log line: into a file with room, and into a full file whose lock another
// holder keeps (a process stalled while putting the file aside), where a line must still return
// at once.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/log.h"

namespace {

std::filesystem::path make_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "torvel-log-bench-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void log_lines(benchmark::State& state, bool lock_held) {
  const auto folder = make_folder();
  torvel::LogFileOptions options;
  options.path = folder / "torvel.log";
  options.max_file_bytes = 20000;
  if (!torvel::install_log_file(options)) {
    state.SkipWithError("no log file");
    return;
  }
  int holder = -1;
  if (lock_held) {
    holder = ::open(options.path.c_str(), O_RDONLY | O_CLOEXEC);
    ::flock(holder, LOCK_EX);
  }
  const std::string message = "hotkey activated state=Listening device=\"Built-in Audio\"";
  for (auto _ : state)
    torvel::log_diagnostic_info(message);
  if (holder >= 0) ::close(holder);
  torvel::uninstall_log_sink();
  std::filesystem::remove_all(folder);
}

void BM_LogLineWithRotation(benchmark::State& state) {
  log_lines(state, false);
}
void BM_LogLineWhileAnotherHoldsTheLock(benchmark::State& state) {
  log_lines(state, true);
}

BENCHMARK(BM_LogLineWithRotation);
BENCHMARK(BM_LogLineWhileAnotherHoldsTheLock);

}  // namespace

BENCHMARK_MAIN();
