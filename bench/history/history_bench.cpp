// Records 100,000 dictations with the recorder's row and statistics writers, then times a search
// over all of them and the statistics query the home page uses. Run:
// build/bench/history/torvel_history_bench

#include <benchmark/benchmark.h>

#include <string>

#include "filled_history.h"
#include "history/commands.h"
#include "history/queries.h"
#include "history/recording.h"
#include "history/search_match.h"

namespace {

using torvel::history::HistoryStore;

constexpr int kEntries = 100'000;

const char* const kWords[] = {"meeting", "notes",  "about",  "the",   "quarterly",
                              "report",  "please", "send",   "draft", "tomorrow",
                              "morning", "budget", "review", "team"};

// About 90 dictations a day over three years.
const torvel::history::bench::DictationPattern kDictations{.words = kWords,
                                                           .word_step = 3,
                                                           .spacing_ms = 960'000,
                                                           .third_program = "slack",
                                                           .even_label = "item",
                                                           .odd_label = "item"};

torvel::history::HistoryEntry entry_number(int i) {
  return torvel::history::bench::patterned_entry(i, kDictations);
}

// The store, filled once for every benchmark of the run.
const HistoryStore& filled_store() {
  static const HistoryStore store =
      torvel::history::bench::filled_history_store(kEntries, entry_number);
  return store;
}

void BM_SearchAllEntries(benchmark::State& state) {
  const HistoryStore& store = filled_store();
  const std::string query = "item99999";  // matches one entry: every row is tested
  for (auto _ : state) {
    auto found = torvel::history::search_history(store, query, std::nullopt, 100);
    if (!found || found->size() != 1) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_SearchAllEntries)->Unit(benchmark::kMillisecond);

// The same search as a test of every row, as it ran before the trigram index: the comparison
// for BM_SearchAllEntries in the same run.
void BM_SearchAllEntriesByScan(benchmark::State& state) {
  const HistoryStore& store = filled_store();
  for (auto _ : state) {
    auto connection = torvel::history::open_history_store(store);
    if (!connection || !torvel::history::register_history_search_match(*connection)) {
      state.SkipWithError("open failed");
      return;
    }
    auto found = torvel::history::query_history_rows(
        *connection,
        std::string(torvel::history::kHistoryEntryColumns) +
            " FROM history_entries WHERE text <> '' AND history_search_match(?1, id, "
            "process_name, window_title, browser_url, browser_host, text, timestamp_utc) "
            "ORDER BY +sort_key DESC LIMIT 100",
        {std::string("%item99999%")});
    if (!found || found->size() != 1) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_SearchAllEntriesByScan)->Unit(benchmark::kMillisecond);

void BM_SearchWithAppFilter(benchmark::State& state) {
  const HistoryStore& store = filled_store();
  for (auto _ : state) {
    auto found = torvel::history::search_history(store, std::string("quarterly"),
                                                 std::string("code.exe"), 100);
    if (!found) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_SearchWithAppFilter)->Unit(benchmark::kMillisecond);

void BM_RecentList(benchmark::State& state) {
  const HistoryStore& store = filled_store();
  for (auto _ : state) {
    auto found = torvel::history::search_history(store, std::nullopt, std::nullopt, 100);
    if (!found || found->size() != 100) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_RecentList)->Unit(benchmark::kMillisecond);

void BM_StatisticsQuery(benchmark::State& state) {
  const HistoryStore& store = filled_store();
  for (auto _ : state) {
    auto stats = torvel::history::query_history_stats(store);
    // BM_RecordOneMore adds to the same store, in whichever order the benchmarks run.
    if (!stats || stats->total_dictations < kEntries) state.SkipWithError("statistics failed");
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_StatisticsQuery)->Unit(benchmark::kMillisecond);

void BM_RecordOneMore(benchmark::State& state) {
  const HistoryStore& store = filled_store();
  int next = kEntries;
  for (auto _ : state) {
    auto recorded = torvel::history::record_history_entry(store, entry_number(next++));
    if (!recorded) state.SkipWithError("recording failed");
  }
}
BENCHMARK(BM_RecordOneMore)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
