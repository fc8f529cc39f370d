/*
 * Builds the database the history benchmarks query: a temporary folder is made, a store opened in
 * it, and generated entries are written with their statistics in a single transaction, committed
 * before the store is returned. Entries depend only on their index and the pattern, so each run
 * gets the same data.
 */
#include "filled_history.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "history/recording.h"

namespace torvel::history::bench {
namespace {

// Abort runs no atexit handlers, so a failed set-up leaves its folder behind.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "history bench set-up failed: %s\n", message.c_str());
  std::abort();
}

}  // namespace

HistoryStore filled_history_store(int count, const std::function<HistoryEntry(int)>& entry_number) {
  char pattern[] = "/tmp/torvel-history-bench-XXXXXX";
  std::filesystem::path folder = ::mkdtemp(pattern);
  // Static because atexit takes a plain function pointer, which rules out a capturing lambda;
  // being constructed before the handler is registered, it is destroyed only after the handler has
  // run.
  static const std::filesystem::path kept = folder;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(kept, ignored);
  });
  HistoryStore store = history_store_for_path(folder / "history.db");
  // The recorder's own row and statistics writers, in one transaction: one commit per entry
  // would spend the set-up in fsync.
  auto start = std::chrono::steady_clock::now();
  auto connection = open_history_store(store);
  if (!connection) die(connection.error().message);
  auto transaction = sqlite::Transaction::begin_immediate(*connection);
  if (!transaction) die(transaction.error().message);
  for (int i = 0; i < count; ++i) {
    HistoryEntry entry = entry_number(i);
    if (auto inserted = insert_history_entry(*connection, entry); !inserted) {
      die(inserted.error().message);
    }
    if (auto counted = record_dictation_stats(*connection, entry); !counted) {
      die(counted.error().message);
    }
  }
  if (auto committed = transaction->commit(); !committed) die(committed.error().message);
  connection->close();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "recorded %d entries in %.2f s\n", count, seconds);
  return store;
}

HistoryEntry patterned_entry(int i, const DictationPattern& pattern) {
  HistoryEntry entry;
  entry.timestamp_utc = "unix-ms:" + std::to_string(1'600'000'000'000LL + i * pattern.spacing_ms);
  entry.process_name = i % 3 == 0 ? "Code.exe" : (i % 3 == 1 ? "firefox" : pattern.third_program);
  entry.window_title = "Window " + std::to_string(i % 50);
  const auto count = static_cast<int>(pattern.words.size());
  std::string text;
  for (int w = 0; w < 12; ++w) {
    // With 14 words and a step of 3, entry 2 takes word (14 + 9) % 14 = 9 at w = 3.
    text += pattern.words[(i * 7 + w * pattern.word_step) % count];
    text += ' ';
  }
  // The number sets apart entries whose words repeat: entry 99999 ends in the odd label and
  // "99999".
  text += (i % 2 == 0 ? pattern.even_label : pattern.odd_label) + std::to_string(i);
  entry.text = text;
  entry.duration_ms = 1000.0 + i % 5000;
  return entry;
}

}  // namespace torvel::history::bench
