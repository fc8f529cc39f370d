#include "filled_history.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "history/recording.h"

namespace torvel::history::bench {
namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "history bench set-up failed: %s\n", message.c_str());
  std::abort();
}

}  // namespace

HistoryStore filled_history_store(int count, const std::function<HistoryEntry(int)>& entry_number) {
  char pattern[] = "/tmp/torvel-history-bench-XXXXXX";
  std::filesystem::path folder = ::mkdtemp(pattern);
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

}  // namespace torvel::history::bench
