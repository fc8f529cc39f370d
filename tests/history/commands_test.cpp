/*
 * Checks the commands that change or search stored history, and what they do to the statistics
 * kept beside the entries. The fixture records an entry of three words and one of a single word,
 * so tests start from two dictations and four words. Results are mostly read back by direct SQL on
 * the database file, so a mistake in the query code can't hide a wrong row. Removing entries must
 * leave the statistics alone, while correcting a text moves the word counts by the difference.
 */
#include "history/commands.h"

#include <gtest/gtest.h>

#include <set>

#include "history/queries.h"
#include "history/recording.h"
#include "history_test_support.h"

namespace torvel::history {
namespace {

using testing::make_entry;
using testing::scalar;
using testing::StoreFixture;

class HistoryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    HistoryEntry entry = make_entry("h1", "unix-ms:1700000000000", "one two three");
    entry.raw_text = "one too three";
    ASSERT_TRUE(record_history_entry(f.store, entry).has_value());
    ASSERT_TRUE(
        record_history_entry(f.store, make_entry("h2", "unix-ms:1700000001000", "four", "Word"))
            .has_value());
  }
  std::string totals_words() {
    return scalar(f.store.database_path, "SELECT total_words FROM history_stats_totals");
  }
  std::string day_words() {
    return scalar(f.store.database_path, "SELECT sum(words) FROM history_stats_days");
  }
  std::string text_of(const char* id) {
    return scalar(f.store.database_path,
                  std::string("SELECT text FROM history_entries WHERE id = '") + id + "'");
  }

  // Day statistics go by the local calendar day, so the zone is fixed. Declared before the store,
  // it is set up first and destroyed last.
  testing::ScopedTimeZone zone{"UTC0"};
  StoreFixture f;
};

TEST_F(HistoryCommands, ClearKeepsStatistics) {
  ASSERT_TRUE(delete_history_entries(f.store).has_value());
  // Clearing an already empty history succeeds too.
  ASSERT_TRUE(delete_history_entries(f.store).has_value());
  EXPECT_EQ(scalar(f.store.database_path, "SELECT count(*) FROM history_entries"), "0");
  EXPECT_EQ(scalar(f.store.database_path, "SELECT total_dictations FROM history_stats_totals"),
            "2");
  EXPECT_EQ(day_words(), "4");
}

TEST_F(HistoryCommands, DeleteOneEntry) {
  auto blank = delete_history_entry(f.store, "   ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message, "History entry id is required.");
  // The id is trimmed before the lookup, so this finds h1.
  ASSERT_TRUE(delete_history_entry(f.store, "  h1 ").has_value());
  auto again = delete_history_entry(f.store, "h1");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "History entry was not found.");
  EXPECT_EQ(totals_words(), "4");
}

TEST_F(HistoryCommands, DeleteWithBlankIdDoesNotOpenTheStore) {
  StoreFixture fresh;
  // Arguments are checked before the database is opened, since opening creates the file.
  EXPECT_FALSE(delete_history_entry(fresh.store, " ").has_value());
  EXPECT_FALSE(correct_history_entry(fresh.store, "h1", "  ").has_value());
  EXPECT_FALSE(std::filesystem::exists(fresh.store.database_path));
}

TEST_F(HistoryCommands, CorrectionsMoveOnlyWords) {
  struct Case {
    const char* id;
    const char* text;
    const char* error;  // nullptr: success
    const char* stored;
    const char* total_words;
  };
  // The rows run in order on one store, so the expected values carry on from the row before. The
  // total moves by new minus old words: 4 - 3 + 2 = 3, then 3 - 2 + 2 = 3, then 3 - 2 + 6 = 7.
  const Case cases[] = {
      {" ", "x", "History entry id is required.", "one two three", "4"},
      {"h1", " \n ", "Corrected transcript cannot be empty.", "one two three", "4"},
      {"missing", "x", "History entry was not found.", "one two three", "4"},
      {" h1 ", "  one two  ", nullptr, "one two", "3"},
      {"h1", "uno dos", nullptr, "uno dos", "3"},
      {"h1", "one two three four five six", nullptr, "one two three four five six", "7"},
  };
  for (const auto& c : cases) {
    auto corrected = correct_history_entry(f.store, c.id, c.text);
    if (c.error) {
      ASSERT_FALSE(corrected.has_value()) << c.id;
      EXPECT_EQ(corrected.error().message, c.error);
    } else {
      ASSERT_TRUE(corrected.has_value()) << corrected.error().message;
    }
    EXPECT_EQ(text_of("h1"), c.stored) << c.text;
    EXPECT_EQ(totals_words(), c.total_words) << c.text;
  }
  EXPECT_EQ(scalar(f.store.database_path, "SELECT total_dictations FROM history_stats_totals"),
            "2");
  // The search index must follow corrections: the replaced text is no longer found, its successor
  // is.
  auto entries = query_history(f.store, 10, std::string("uno"), std::nullopt);
  ASSERT_TRUE(entries.has_value());
  ASSERT_TRUE(entries->empty());
  entries = query_history(f.store, 10, std::string("four five"), std::nullopt);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().id, "h1");
  EXPECT_EQ(entries->front().raw_text, "one too three");
}

TEST_F(HistoryCommands, CorrectionOnDayAlreadyAtZeroStaysAtZero) {
  ASSERT_TRUE(testing::raw_connection(f.store.database_path)
                  .execute("UPDATE history_stats_days SET words = 0")
                  .has_value());
  // Three words become one, a change of -2. The day is held at 0 instead of falling to -2; the
  // total was not reset and goes from 4 to 2.
  ASSERT_TRUE(correct_history_entry(f.store, "h1", "one").has_value());
  EXPECT_EQ(day_words(), "0");
  EXPECT_EQ(totals_words(), "2");
}

TEST_F(HistoryCommands, SearchDefaultsAndProcessList) {
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(record_history_entry(
                    f.store, make_entry("n" + std::to_string(i),
                                        "unix-ms:" + std::to_string(1000 + i), "bulk", "word"))
                    .has_value());
  }
  ASSERT_TRUE(
      testing::raw_connection(f.store.database_path)
          .execute("INSERT INTO history_entries (id, timestamp_utc, sort_key, process_name, "
                   "text) VALUES ('e', 'unix-ms:1', '1', 'Empty Text App', ''),"
                   "('s', 'unix-ms:1', '1', '   ', 'spaces')")
          .has_value());
  // 2 + 120 + 2 = 124 entries are stored, so the default limit shows as 100. A limit of 0 still
  // gives one entry.
  EXPECT_EQ(search_history(f.store, std::nullopt, std::nullopt, std::nullopt)->size(), 100u);
  EXPECT_EQ(search_history(f.store, std::string(""), std::nullopt, 0)->size(), 1u);
  auto names = list_history_processes(f.store);
  ASSERT_TRUE(names.has_value());
  // The blank process name is left out, but an entry with an empty text still lists its process.
  ASSERT_EQ(names->size(), 4u);
  EXPECT_EQ((*names)[0], "Empty Text App");
  EXPECT_EQ((*names)[1], "notepad");
  // Names that differ only in case are listed separately, next to each other.
  EXPECT_EQ(std::set<std::string>(names->begin() + 2, names->end()),
            (std::set<std::string>{"word", "Word"}));
}

}  // namespace
}  // namespace torvel::history
