// Reader and writer throughput on a document of about 1 MB: history-like records with texts,
// escapes, integers, floats, optional members and a nested list.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace bench {

// Record type behind the benchmarks here: make_entries fills one list of them, document turns that
// list into text, the reading benchmarks consume the text, and the writing ones start from the
// list or from a generic value parsed from the text. The list and the text are function statics,
// so the first benchmark that asks for them builds them ahead of its timed loop and later ones
// share them. A new member also needs a line in Table<bench::Entry> to take part in reading and
// writing.
struct Entry {
  std::string id;
  std::string timestampUtc;
  std::string processName;
  std::optional<std::string> windowTitle;
  std::string text;
  std::optional<std::uint64_t> durationMs;
  float score = 0.0f;
  double ratio = 0.0;
  bool pinned = false;
  std::vector<std::string> tags;
};

}  // namespace bench

// An explicit specialization must stand in a namespace that encloses torvel::json, so bench is
// closed around it, and it must come before make_entries, whose to_json call is the first use.
template <>
struct torvel::json::Table<bench::Entry> {
  static constexpr auto table = record<bench::Entry>(
      "struct HistoryEntry", required("id", &bench::Entry::id),
      required("timestampUtc", &bench::Entry::timestampUtc),
      required("processName", &bench::Entry::processName),
      required("windowTitle", &bench::Entry::windowTitle), required("text", &bench::Entry::text),
      required("durationMs", &bench::Entry::durationMs), defaulted("score", &bench::Entry::score),
      defaulted("ratio", &bench::Entry::ratio), defaulted("pinned", &bench::Entry::pinned),
      defaulted("tags", &bench::Entry::tags));
};

namespace bench {
namespace {

// Adds records until their separate JSON sizes reach 1,000,000 bytes, so their number follows from
// their length; the list's brackets and commas come on top.
std::vector<Entry> make_entries() {
  std::vector<Entry> entries;
  std::size_t bytes = 0;
  for (int i = 0; bytes < 1'000'000; ++i) {
    Entry e;
    e.id = "entry-" + std::to_string(i);
    e.timestampUtc = "unix-ms:" + std::to_string(1700000000000LL + i * 977LL);
    e.processName = i % 3 == 0 ? "firefox" : "code";
    // The space after \x94 ends the hex escape; a hex digit there would be read as part of it.
    // Optional members vary by index: record 5 has neither title nor duration, record 14 has both
    // (1014 ms) and is pinned.
    if (i % 2 == 0) e.windowTitle = "Document " + std::to_string(i) + " \xE2\x80\x94 Editor";
    e.text =
        "Dictated text number " + std::to_string(i) +
        " with \"quotes\", a tab\tand a line\nbreak, plus some ordinary words to make it long.";
    if (i % 5 != 0) e.durationMs = static_cast<std::uint64_t>(1000 + i);
    e.score = static_cast<float>(i) * 0.37f;
    // Adding 3 keeps the divisor above zero: record 0 gets 1/3.
    e.ratio = 1.0 / (i + 3);
    e.pinned = i % 7 == 0;
    e.tags = {"dictation", "en"};
    // Must precede the move below, which leaves the strings of e unspecified.
    bytes += torvel::json::to_json(e).size();
    entries.push_back(std::move(e));
  }
  return entries;
}

const std::vector<Entry>& entries() {
  static const std::vector<Entry> value = make_entries();
  return value;
}

const std::string& document() {
  static const std::string value = torvel::json::to_json(entries());
  return value;
}

void BM_ParseGeneric(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = torvel::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseGeneric);

// Reads the same text as BM_ParseGeneric, so the two rates compare directly. The records are
// destroyed inside the loop, so freeing them is timed too.
void BM_ReadTypedRecords(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = torvel::json::read_json<std::vector<Entry>>(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadTypedRecords);

void BM_SkipValue(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // A new reader puts each pass back at the first byte.
    torvel::json::TextReader reader(text);
    bool ok = reader.skip_value();
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipValue);

void BM_WriteTypedCompact(benchmark::State& state) {
  // The output buffer is reused, as a writer appending into a caller's string does.
  const auto& items = entries();
  std::string out;
  for (auto _ : state) {
    out.clear();
    torvel::json::Writer writer(out);
    torvel::json::write_json(writer, items);
    benchmark::DoNotOptimize(out.data());
  }
  // The buffer is cleared at the start of a pass, so after the loop it still holds the last
  // output.
  const std::size_t bytes = out.size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteTypedCompact);

void BM_WriteGenericCompact(benchmark::State& state) {
  const auto value = torvel::json::parse(document()).value();
  std::string out;
  for (auto _ : state) {
    out.clear();
    torvel::json::Writer(out).value(value);
    benchmark::DoNotOptimize(out.data());
  }
  const std::size_t bytes = out.size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteGenericCompact);

void BM_WriteGenericPrettySorted(benchmark::State& state) {
  const auto value = torvel::json::parse(document()).value();
  std::string out;
  for (auto _ : state) {
    out.clear();
    torvel::json::Writer(out, torvel::json::Style::Pretty).value(value, /*sort_keys=*/true);
    benchmark::DoNotOptimize(out.data());
  }
  // The rate counts this style's own output, line breaks and indentation included, not the length
  // of document().
  const std::size_t bytes = out.size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteGenericPrettySorted);

}  // namespace
}  // namespace bench

BENCHMARK_MAIN();
