// Re-checking an installed model: the verify worker's SHA-256 of a 1 GiB file against sha256sum
// on the same file, in one run (the file is read once beforehand so both find it cached).
// Goal: the worker reaches at least 0.9 of sha256sum's throughput; the "ratio" counter says.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "detorvel/model_install.h"

namespace {

// Must stay a multiple of the 1 MiB block in make_file, here 1024 blocks, or the file would
// outgrow the expected size given to the worker. The throughput counters also rely on it being
// exactly 1 GiB.
constexpr std::uint64_t kFileBytes = 1ULL << 30;

std::filesystem::path make_file() {
  const auto path = std::filesystem::temp_directory_path() /
                    ("torvel-verify-bench-" + std::to_string(::getpid()) + ".gguf");
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  // i * 131 alone repeats every 256 bytes; i / 977 shifts the pattern by one every 977, so byte
  // 256 is 0 like byte 0, but byte 1024 is 1.
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>(i * 131 + i / 977);
  for (std::uint64_t written = 0; written < kFileBytes; written += block.size()) {
    block[0] = static_cast<char>(written >> 20);  // no two blocks alike
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // The stream is flushed and closed as it goes out of scope here, before the caller hashes the
  // file.
  return path;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns the 64 hex digits that open the tool's output, or an empty string when the pipe cannot
// be opened. Its time includes starting the process and waiting for it in pclose.
std::string sha256sum_of(const std::filesystem::path& path) {
  const std::string command = "sha256sum '" + path.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buffer[128] = {};
  const std::size_t n = std::fread(buffer, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(buffer, n);
}

void VerifyAgainstSha256sum(benchmark::State& state) {
  const auto path = make_file();
  // This digest becomes the catalog entry's expected hash, so a "succeeded" state means the worker
  // agrees with sha256sum.
  const std::string warm = sha256sum_of(path);
  torvel::detorvel::LlmCatalogEntry entry{
      .id = "bench", .label = "Bench", .sha256 = warm, .expected_size_bytes = kFileBytes};
  double ours = 0;
  double theirs = 0;
  bool verified = true;
  for (auto _ : state) {
    torvel::detorvel::LlmInstallState install;
    auto start = std::chrono::steady_clock::now();
    torvel::detorvel::verify_detorvel_model_worker(path, install, entry);
    ours += seconds_since(start);
    verified = verified && torvel::detorvel::read_llm_install_status(install).state == "succeeded";
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sha256sum_of(path));
    theirs += seconds_since(start);
  }
  std::filesystem::remove(path);
  // One GiB per iteration, so the iteration count is the amount hashed.
  const double gib = static_cast<double>(state.iterations());
  state.counters["worker_GiB_per_s"] = gib / ours;
  state.counters["sha256sum_GiB_per_s"] = gib / theirs;
  // Equal bytes cancel out: 5.4 s for sha256sum against 6 s for the worker gives 0.9.
  state.counters["ratio"] = theirs / ours;
  if (!verified) state.SkipWithError("the worker did not verify the file");
}

// A fixed count spares the library's trial runs, each of which would write the file again.
BENCHMARK(VerifyAgainstSha256sum)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
