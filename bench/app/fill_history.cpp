// Writes a history.db of COUNT dictations for the start benchmark, through the recorder's own row
// and statistics writers in one transaction. Each dictation is two sentences, about 180
// characters: 300,000 of them, with the search index, make a file of about 400 MB.
// Usage: torvel_fill_history_bench HISTORY_DB COUNT

#include <cstdio>
#include <cstdlib>
#include <string>

#include "history/recording.h"
#include "history/store.h"

int main(int argc, char** argv) {
  using namespace torvel::history;
  if (argc != 3) {
    std::fprintf(stderr, "usage: torvel_fill_history_bench HISTORY_DB COUNT\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  const char* const words[] = {"meeting", "notes",    "about",  "the",      "quarterly", "report",
                               "please",  "send",     "draft",  "tomorrow", "morning",   "budget",
                               "review",  "schedule", "client", "numbers",  "before",    "lunch"};
  constexpr int kWords = sizeof words / sizeof *words;
  const HistoryStore store = history_store_for_path(argv[1]);
  auto connection = open_history_store(store);
  if (!connection) {
    std::fprintf(stderr, "%s\n", connection.error().message.c_str());
    return 1;
  }
  auto transaction = torvel::sqlite::Transaction::begin_immediate(*connection);
  if (!transaction) return 1;
  for (int i = 0; i < count; ++i) {
    HistoryEntry entry;
    entry.id = "bench-" + std::to_string(i);
    entry.timestamp_utc = "unix-ms:" + std::to_string(1'600'000'000'000LL + i * 300'000LL);
    entry.process_name = i % 3 == 0 ? "code" : (i % 3 == 1 ? "firefox" : "mousepad");
    entry.window_title = "Window " + std::to_string(i % 50);
    for (int w = 0; entry.text.size() < 180; ++w) {
      entry.text += words[(i * 7 + w * 5) % kWords];
      entry.text += w % 12 == 11 ? ". " : " ";
    }
    entry.duration_ms = 1000.0 + i % 5000;
    if (!insert_history_entry(*connection, entry) || !record_dictation_stats(*connection, entry)) {
      std::fprintf(stderr, "writing entry %d failed\n", i);
      return 1;
    }
  }
  if (!transaction->commit()) return 1;
  connection->close();
  close_history_store(store);
  return 0;
}
