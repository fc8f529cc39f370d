// The kept recent entries and statistics are always what a fresh read gives, whatever wrote the
// database in between: this process's own writers, another process through the same code, a
// plain connection, or a new file put in its place.

#include "history/cached_reads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "fixtures/child_processes.h"
#include "history/commands.h"
#include "history/queries.h"
#include "history/recording.h"
#include "history_test_support.h"

namespace torvel::history {
namespace {

using testing::make_entry;
using testing::StoreFixture;

// Compares the cached reads with uncached queries made just before them. Each cached read is done
// twice: the first may have to refresh what is kept, the second may be answered from it, and both
// have to match.
void expect_same_as_a_fresh_read(const HistoryStore& store) {
  // The limits grow, so entries kept for a smaller limit must not be passed off as the answer to a
  // larger one.
  for (std::uint64_t limit : {1, 2, 20}) {
    SCOPED_TRACE(limit);
    auto fresh = query_history(store, limit, std::nullopt, std::nullopt);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
    for (int round = 0; round < 2; ++round) {
      auto kept = query_recent_history_cached(store, limit);
      ASSERT_TRUE(kept.has_value()) << kept.error().message;
      EXPECT_EQ(*kept, *fresh);
    }
  }
  auto fresh = query_history_stats(store);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
  for (int round = 0; round < 2; ++round) {
    auto kept = query_history_stats_cached(store);
    ASSERT_TRUE(kept.has_value()) << kept.error().message;
    EXPECT_EQ(*kept, *fresh);
  }
}

TEST(CachedHistoryReads, AlwaysWhatAFreshReadGivesAfterEveryKindOfWrite) {
  StoreFixture f;
  const HistoryStore& store = f.store;
  // Reading must succeed even before a database file exists.
  expect_same_as_a_fresh_read(store);  // no database yet
  for (const auto& entry : {make_entry("a", "unix-ms:1000", "one two three"),
                            make_entry("b", "unix-ms:2000", "four five", "firefox")}) {
    ASSERT_TRUE(record_history_entry(store, entry).has_value());
  }
  // Besides checking, this leaves values kept in memory, so the first write below has something to
  // make out of date.
  expect_same_as_a_fresh_read(store);

  struct Case {
    const char* name;
    std::function<void()> write;
  };
  // The order matters, since the cases share one store: the update needs "c" from the first case,
  // and replacing the file drops all entries, so the clear at the end runs on an empty history.
  const Case cases[] = {
      {"a dictation recorded here",
       [&] { ASSERT_TRUE(record_history_entry(store, make_entry("c", "unix-ms:3000", "six"))); }},
      {"a dictation recorded by another process",
       [&] {
         // The write happens in a child process, so nothing in this process's memory hears of it.
         // The child reports through its exit code and stderr, and the parent checks for 0.
         const auto codes = torvel::testing::run_in_child_processes(
             {[&store]() -> int {
               auto recorded =
                   record_history_entry(store, make_entry("d", "unix-ms:4000", "seven eight"));
               if (recorded) return 0;
               std::fprintf(stderr, "%s\n", recorded.error().message.c_str());
               return 1;
             }},
             std::chrono::seconds(60));
         EXPECT_EQ(codes, std::vector<int>{0});
       }},
      {"a correction",
       [&] { ASSERT_TRUE(correct_history_entry(store, "a", "one two").has_value()); }},
      {"a deletion", [&] { ASSERT_TRUE(delete_history_entry(store, "b").has_value()); }},
      {"a plain connection's update",
       [&] {
         // This goes around the history functions altogether, so the change can be noticed only
         // from the database itself.
         ASSERT_TRUE(testing::raw_connection(store.database_path)
                         .execute("UPDATE history_entries SET text = 'changed' WHERE id = 'c'")
                         .has_value());
       }},
      {"the file replaced by an empty one",
       [&] {
         // Opening the store after the removal creates a new database at the same path, so the
         // path alone cannot tell the old contents from the new.
         std::filesystem::remove(store.database_path);
         ASSERT_TRUE(open_history_store(store).has_value());
       }},
      {"a clear", [&] { ASSERT_TRUE(delete_history_entries(store).has_value()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    expect_same_as_a_fresh_read(store);
  }
}

TEST(CachedHistoryReads, AnotherStoreIsNeverServedTheFirstOnesValues) {
  StoreFixture first;
  StoreFixture second;
  ASSERT_TRUE(record_history_entry(first.store, make_entry("a", "unix-ms:1000", "first")));
  ASSERT_TRUE(record_history_entry(second.store, make_entry("b", "unix-ms:1000", "second")));
  // Reads alternate between the two stores, and the second round comes back to the first one after
  // the other has been read. Values kept without regard to their store would show up as a
  // mismatch.
  for (int round = 0; round < 2; ++round) {
    for (const auto* store : {&first.store, &second.store}) {
      expect_same_as_a_fresh_read(*store);
    }
  }
}

}  // namespace
}  // namespace torvel::history
