/*
 * Checks how dictated entries are stored, counted, pruned and corrected, by calling the history
 * functions on a fixture's database and reading the file back with SQL. Small helpers fold a table
 * into one string, so a single comparison covers several columns. The statistics live apart from
 * the entries: replacing, deleting or pruning a row leaves the counts alone. Tests that compare
 * day keys fix the time zone to UTC first, so that the expected dates hold on any machine.
 */
#include "history/recording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/time_text.h"
#include "history/entry_identity.h"
#include "history/queries.h"
#include "history/text_rules.h"
#include "history_test_support.h"

namespace torvel::history {
namespace {

using testing::make_entry;
using testing::scalar;
using testing::ScopedTimeZone;
using testing::StoreFixture;

// The ifnull calls are needed because SQLite's || yields NULL as soon as one operand is NULL,
// which would lose the whole string.
std::string totals(const StoreFixture& f) {
  return scalar(f.store.database_path,
                "SELECT total_dictations || '|' || total_words || '|' || total_duration_ms || '|' "
                "|| ifnull(first_dictated_at, 'NULL') || '|' || ifnull(last_dictated_at, 'NULL') "
                "FROM history_stats_totals");
}

// The inner SELECT sorts before group_concat joins, so days come oldest first, each as
// key=dictations/words/duration.
std::string days(const StoreFixture& f) {
  return scalar(f.store.database_path,
                "SELECT group_concat(d, ',') FROM (SELECT day_key || '=' || dictations || '/' || "
                "words || '/' || duration_ms AS d FROM history_stats_days ORDER BY day_key)");
}

std::string entry_count(const StoreFixture& f) {
  return scalar(f.store.database_path, "SELECT count(*) FROM history_entries");
}

TEST(CountHistoryWords, CountsRunsOfNonWhiteSpace) {
  struct Case {
    const char* text;
    std::uint64_t words;
  };
  // The no-break and ideographic spaces are multi-byte UTF-8 and still part words; the bytes of an
  // accented letter do not. The no-break literal is cut in two because a hex escape takes in every
  // hex digit after it, including the 'b' of "break".
  const Case cases[] = {
      {"", 0},
      {"   ", 0},
      {"one", 1},
      {" two  words ", 2},
      {"a\tb\nc", 3},
      {"no\xc2\xa0"
       "break",
       2},
      {"ideo\xe3\x80\x80space", 2},
      {"caf\xc3\xa9 ol\xc3\xa9", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(count_history_words(c.text), c.words) << c.text;
}

TEST(RecordHistoryEntry, CountsAnIdOnceAndReplacesItsRow) {
  ScopedTimeZone zone("UTC0");
  StoreFixture f;
  HistoryEntry first = make_entry("h1", "unix-ms:1700000000000", "three little words");
  first.duration_ms = 1500;
  ASSERT_TRUE(record_history_entry(f.store, first).has_value());
  HistoryEntry changed = first;
  changed.text = "now five words in all";
  ASSERT_TRUE(record_history_entry(f.store, changed).has_value());
  EXPECT_EQ(entry_count(f), "1");
  EXPECT_EQ(scalar(f.store.database_path, "SELECT text FROM history_entries"),
            "now five words in all");
  // The second write swapped the text but not the count: 3 words from the first text, not 5 from
  // the new one.
  EXPECT_EQ(totals(f), "1|3|1500.0|unix-ms:1700000000000|unix-ms:1700000000000");
  EXPECT_EQ(days(f), "2023-11-14=1/3/1500.0");
}

TEST(RecordHistoryEntry, BlankTextWritesNothing) {
  StoreFixture f;
  ASSERT_TRUE(record_history_entry(f.store, make_entry("h1", "unix-ms:1", " \t ")).has_value());
  // The store was not even opened.
  EXPECT_FALSE(std::filesystem::exists(f.store.database_path));
}

TEST(RecordHistoryEntry, BlankIdIsStoredUnderTheComputedIdOnce) {
  StoreFixture f;
  HistoryEntry entry = make_entry("  ", "unix-ms:1700000000000", "hello world");
  ASSERT_TRUE(record_history_entry(f.store, entry).has_value());
  // The same entry must get the same computed id, or this call would add a second row and count
  // again.
  ASSERT_TRUE(record_history_entry(f.store, entry).has_value());
  EXPECT_EQ(scalar(f.store.database_path, "SELECT group_concat(id) FROM history_entries"),
            "h51420d69f876dbfb");
  EXPECT_EQ(totals(f).substr(0, 4), "1|2|");
}

TEST(RecordHistoryEntry, StatisticsFollowDaysDurationsAndOrder) {
  ScopedTimeZone zone("UTC0");
  StoreFixture f;
  struct Step {
    const char* id;
    const char* timestamp;
    std::optional<double> duration;
  };
  const Step steps[] = {
      {"a", "unix-ms:1700000000000", 100},           // 2023-11-14
      {"b", "unix-ms:1700000001000", -5},            // same day, negative adds 0
      {"c", "unix-ms:1700000002000", std::nullopt},  // same day, absent adds 0
      {"d", "unix-ms:1700086400000", std::nan("")},  // next day, not-a-number adds 0
      {"e", "unix-ms:1600000000000", 50},            // earlier, counted last
      {"f", "not a time", 1},                        // no day key: totals only
  };
  for (const auto& step : steps) {
    HistoryEntry entry = make_entry(step.id, step.timestamp, "two words");
    entry.duration_ms = step.duration;
    ASSERT_TRUE(record_history_entry(f.store, entry).has_value()) << step.id;
  }
  // Durations give 100 + 50 + 1 = 151 and words 6 * 2 = 12. First and last follow the order of
  // recording, not of time: e is older than a, yet a stays first, and f's unreadable timestamp
  // becomes last.
  EXPECT_EQ(totals(f), "6|12|151.0|unix-ms:1700000000000|not a time");
  EXPECT_EQ(days(f), "2020-09-13=1/2/50.0,2023-11-14=3/6/100.0,2023-11-15=1/2/0.0");
}

TEST(RecordHistoryEntry, DeletedAndRecordedAgainCountsAgain) {
  StoreFixture f;
  HistoryEntry entry = make_entry("h1", "unix-ms:1700000000000", "one");
  ASSERT_TRUE(record_history_entry(f.store, entry).has_value());
  ASSERT_TRUE(testing::raw_connection(f.store.database_path)
                  .execute("DELETE FROM history_entries")
                  .has_value());
  // An id counts as new when its row is absent, so the same entry now raises the totals to 2.
  ASSERT_TRUE(record_history_entry(f.store, entry).has_value());
  EXPECT_EQ(totals(f).substr(0, 4), "2|2|");
}

TEST(PruneHistory, DropsOnlyWhatIsOlderThanTheLimit) {
  StoreFixture f;
  const std::uint64_t now = 1'800'000'000'000;
  const std::uint64_t day = 86'400'000;
  const std::pair<const char*, std::string> entries[] = {
      {"recent", format_unix_ms(now - 29 * day)},
      {"old", format_unix_ms(now - 31 * day)},
      {"letter", "zzz unreadable"},
      {"empty", ""},
      {"rfc-old", "2020-01-01T00:00:00Z"},
  };
  for (const auto& [id, timestamp] : entries) {
    ASSERT_TRUE(record_history_entry(f.store, make_entry(id, timestamp, "words here")).has_value());
  }
  // Zero and negative limits succeed without removing anything.
  ASSERT_TRUE(prune_history_before(f.store, 0, now).has_value());
  ASSERT_TRUE(prune_history_before(f.store, -1, now).has_value());
  ASSERT_TRUE(
      prune_history_before(f.store, std::numeric_limits<std::int32_t>::min(), now).has_value());
  EXPECT_EQ(entry_count(f), "5");
  // The cut lies at now - 30 * 86400000 = 1797408000000, between the entries of 29 and 31 days. Of
  // the two unreadable timestamps, the one with letters survives and the empty one goes.
  ASSERT_TRUE(prune_history_before(f.store, 30, now).has_value());
  EXPECT_EQ(scalar(f.store.database_path,
                   "SELECT group_concat(id) FROM (SELECT id FROM history_entries ORDER BY id)"),
            "letter,recent");
  // The statistics keep what retention removed.
  EXPECT_EQ(totals(f).substr(0, 6), "5|10|0");
  // A retention longer than the epoch cuts at 0 and keeps every readable entry.
  ASSERT_TRUE(prune_history_before(f.store, 2'000'000'000, now).has_value());
  EXPECT_EQ(entry_count(f), "2");
  // This form takes no current time, so only success is checked.
  ASSERT_TRUE(prune_history_by_age(f.store, 30).has_value());
}

TEST(PruneHistory, ZeroDaysDoesNotOpenTheStore) {
  StoreFixture f;
  ASSERT_TRUE(prune_history_by_age(f.store, 0).has_value());
  EXPECT_FALSE(std::filesystem::exists(f.store.database_path));
}

TEST(AdjustHistoryWordStats, NeverGoesBelowZero) {
  ScopedTimeZone zone("UTC0");
  StoreFixture f;
  ASSERT_TRUE(
      record_history_entry(f.store, make_entry("a", "unix-ms:1700000000000", "one two three"))
          .has_value());
  ASSERT_TRUE(
      record_history_entry(f.store, make_entry("b", "unix-ms:1600000000000", "four five six seven"))
          .has_value());
  auto connection = open_history_store(f.store);
  ASSERT_TRUE(connection.has_value());
  // The day holds 3 words, so -5 stops at 0 there, while the total takes the full change: 7 - 5 =
  // 2.
  ASSERT_TRUE(adjust_history_word_stats(*connection, "unix-ms:1700000000000", -5).has_value());
  ASSERT_TRUE(adjust_history_word_stats(*connection, "no day", 2).has_value());
  // A day without a row changes only the total, as does a text without a day: 2 + 2 + 2 = 6. No
  // row for 1970 appears.
  ASSERT_TRUE(adjust_history_word_stats(*connection, "unix-ms:1", 2).has_value());
  connection->close();
  EXPECT_EQ(days(f), "2020-09-13=1/4/0.0,2023-11-14=1/0/0.0");
  EXPECT_EQ(totals(f).substr(0, 4), "2|6|");
}

}  // namespace
}  // namespace torvel::history
