// How long checking a downloaded update's signature takes, for a program file of a few sizes, in
// both of minisign's forms (the hashed form reads the file in pieces; the older one whole).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "update/minisign.h"
#include "update/test_signer.h"

namespace {

using torvel::update::SignatureAlgorithm;

void verify(benchmark::State& state, SignatureAlgorithm algorithm) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  const std::string content(size, 'p');
  const auto file = std::filesystem::temp_directory_path() /
                    ("torvel-update-bench-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << content;
  const auto key = torvel::update::testing::make_test_key();
  auto signature = torvel::update::parse_signature(
      torvel::update::testing::sign(key, content, "version:1.0.0", algorithm));
  for (auto _ : state) {
    auto verified = torvel::update::verify_file(key.public_key, *signature, file);
    if (!verified) state.SkipWithError(verified.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
  std::filesystem::remove(file);
}

void BM_VerifyPrehashed(benchmark::State& state) {
  verify(state, SignatureAlgorithm::Prehashed);
}
void BM_VerifyLegacy(benchmark::State& state) {
  verify(state, SignatureAlgorithm::Legacy);
}

BENCHMARK(BM_VerifyPrehashed)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyLegacy)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
