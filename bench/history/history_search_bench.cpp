// Searches over 200,000 dictations in several languages: a pasted page of text (5,000
// characters), the recording of dictations while such searches run, a search for a word with
// non-ASCII capitals, and a short search that tests every row. Run:
// build/bench/history/torvel_history_search_bench

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "filled_history.h"
#include "history/queries.h"
#include "history/recording.h"

namespace {

using torvel::history::HistoryStore;

constexpr int kEntries = 200'000;
constexpr std::size_t kLongSearchBytes = 5'000;

// English, French, German, Russian and Greek words, some with capitals outside ASCII.
const char* const kWords[] = {"meeting", "notes",   "about",  "the",    "quarterly", "report",
                              "please",  "send",    "Café",   "Émile",  "déjà",      "Straße",
                              "Grüße",   "Привет",  "мир",    "дела",   "Ещё",       "Ωμέγα",
                              "και",     "ΣΊΣΥΦΟΣ", "budget", "review", "team",      "tomorrow"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// Three years of dictations, every other one labelled in Russian.
const torvel::history::bench::DictationPattern kDictations{.words = kWords,
                                                           .word_step = 5,
                                                           .spacing_ms = 480'000,
                                                           .third_program = "Telegram",
                                                           .even_label = "Запись",
                                                           .odd_label = "item"};

torvel::history::HistoryEntry entry_number(int i) {
  return torvel::history::bench::patterned_entry(i, kDictations);
}

// A pasted page in the user's usual words: the words follow one another as they do in the
// entries, so that every trigram of the page stands in a large part of the history, while no
// entry holds the whole page. The worst case for an index that is asked for every trigram.
std::string long_search_text() {
  std::string text;
  for (int k = 0; text.size() < kLongSearchBytes; ++k) {
    text += kWords[(k * 5) % kWordCount];
    text += ' ';
  }
  text.resize(kLongSearchBytes);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
    text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

const HistoryStore& filled_store() {
  static const HistoryStore store =
      torvel::history::bench::filled_history_store(kEntries, entry_number);
  return store;
}

void BM_LongSearch(benchmark::State& state) {
  const HistoryStore& store = filled_store();
  const std::string query = long_search_text();
  for (auto _ : state) {
    auto found = torvel::history::query_history(store, 100, query, std::nullopt);
    if (!found) state.SkipWithError(found.error().message.c_str());
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LongSearch)->Unit(benchmark::kMillisecond);

// Dictations recorded while another thread runs the long search again and again: how long a
// recording takes, and how many failed because the searches held the database too long.
void BM_RecordDuringLongSearches(benchmark::State& state) {
  const HistoryStore& store = filled_store();
  const std::string query = long_search_text();
  std::atomic<bool> stop = false;
  std::atomic<int> searches = 0;
  std::thread searcher([&] {
    while (!stop) {
      auto found = torvel::history::query_history(store, 100, query, std::nullopt);
      benchmark::DoNotOptimize(found);
      ++searches;
    }
  });
  // Let the first search get under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int next = kEntries;
  double failures = 0;
  for (auto _ : state) {
    if (!torvel::history::record_history_entry(store, entry_number(next++))) ++failures;
  }
  stop = true;
  searcher.join();
  state.counters["failed_writes"] = failures;
  state.counters["searches"] = searches.load();
}
BENCHMARK(BM_RecordDuringLongSearches)->Unit(benchmark::kMillisecond);

// A word that stands once in the history, searched in capitals outside ASCII: the index names
// the one candidate.
void BM_NonAsciiCapitalsSearch(benchmark::State& state) {
  const HistoryStore& store = filled_store();
  for (auto _ : state) {
    auto found =
        torvel::history::query_history(store, 100, std::string("ЗАПИСЬ123456"), std::nullopt);
    if (!found) state.SkipWithError(found.error().message.c_str());
    state.counters["found"] = found ? static_cast<double>(found->size()) : -1;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_NonAsciiCapitalsSearch)->Unit(benchmark::kMillisecond);

// Two letters are too short for a trigram index: every row is folded and tested.
void BM_ShortSearchTestsEveryRow(benchmark::State& state) {
  const HistoryStore& store = filled_store();
  for (auto _ : state) {
    auto found = torvel::history::query_history(store, 100, std::string("ЁЖ"), std::nullopt);
    if (!found) state.SkipWithError(found.error().message.c_str());
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ShortSearchTestsEveryRow)->Unit(benchmark::kMillisecond);

// "_" stands for one character as written: every row is folded character by character (the runs
// between the wildcards are too short for the index), beside the same search without it.
void BM_UnderscoreSearchTestsEveryRow(benchmark::State& state) {
  const HistoryStore& store = filled_store();
  const std::string search = state.range(0) != 0 ? "Ё_Ж" : "Ё%Ж";
  for (auto _ : state) {
    auto found = torvel::history::query_history(store, 100, search, std::nullopt);
    if (!found) state.SkipWithError(found.error().message.c_str());
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_UnderscoreSearchTestsEveryRow)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
