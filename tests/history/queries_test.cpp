/*
 * Fills small and large histories, then checks what searching, filtering, limits and statistics
 * give back. Many expectations are strings of ids, newest first, so order and content are checked
 * in one comparison. The matcher is an SQL function, compared here with SQLite's LIKE and with
 * hand-worked cases; the index is in turn compared with a scan that applies the matcher to every
 * row. A registered SQL function belongs to one connection, so each connection that uses the
 * matcher here registers it first.
 */
#include "history/queries.h"

#include <gtest/gtest.h>

#include "core/sqlite_migrations.h"
#include "core/text.h"
#include "history/commands.h"
#include "history/migrations.h"
#include "history/recording.h"
#include "history/search_match.h"
#include "history_test_support.h"

namespace torvel::history {
namespace {

using testing::make_entry;
using testing::StoreFixture;

// A failed query yields its error message, so it can never equal an expected list, not even the
// empty one.
std::string ids(const Result<std::vector<HistoryEntry>>& entries) {
  if (!entries) return "error: " + entries.error().message;
  std::string out;
  for (const auto& entry : *entries)
    out += (out.empty() ? "" : ",") + entry.id;
  return out;
}

class HistoryQueries : public ::testing::Test {
 protected:
  // The times of a and b are 1 and 2 seconds after the start of 1970 and c has a date in 2024, so
  // the two timestamp forms must sort on one scale for c to come first.
  void SetUp() override {
    HistoryEntry a = make_entry("a", "unix-ms:1000", "500 units of code", "Code.exe");
    a.window_title = "main.cpp - Editor";
    HistoryEntry b = make_entry("b", "unix-ms:2000", "abc and \xc3\xa9lan", "code.exe");
    b.raw_text = "hidden rawword";
    HistoryEntry c = make_entry("c", "2024-03-01T10:00:00Z", "Big \xc3\x89lan here", "firefox");
    c.browser_host = "example.org";
    for (const auto& entry : {a, b, c}) {
      ASSERT_TRUE(record_history_entry(f.store, entry).has_value());
    }
    // An entry with empty text can only come from outside the recorder.
    ASSERT_TRUE(testing::raw_connection(f.store.database_path)
                    .execute("INSERT INTO history_entries (id, timestamp_utc, sort_key, "
                             "process_name, text) VALUES ('empty-code', 'unix-ms:3000', "
                             "'00000000000000003000', 'Code.exe', '')")
                    .has_value());
  }

  Result<std::vector<HistoryEntry>> query(std::uint64_t limit, std::optional<std::string> search,
                                          std::optional<std::string> filter = std::nullopt) {
    return query_history(f.store, limit, search, filter);
  }

  StoreFixture f;
};

TEST_F(HistoryQueries, SearchAndFilterTable) {
  struct Case {
    std::optional<std::string> search;
    std::optional<std::string> filter;
    const char* expected;
  };
  // Percent and underscore act as wildcards: 50% finds 500 units in a. The search for b finds c
  // through Big, and rawword finds nothing because raw_text is not searched. The row empty-code
  // would fit CODE and empty, but its empty text keeps it out. A blank search or filter counts as
  // absent, and the process filter ignores case and outer spaces.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "c,b,a"},
      {"  ", " \t", "c,b,a"},
      {"50%", std::nullopt, "a"},
      {"a_c", std::nullopt, "b,a"},  // "abc", and "a c" of id and process name
      {"unix-ms", std::nullopt, "b,a"},
      {"b", std::nullopt, "c,b"},
      {"CODE", std::nullopt, "b,a"},
      {"rawword", std::nullopt, ""},
      {"\xc3\x89lan", std::nullopt, "c,b"},  // "Élan" and "élan" alike
      {"example.org", std::nullopt, "c"},
      {"editor", std::nullopt, "a"},
      {std::nullopt, "code.exe", "b,a"},
      {std::nullopt, " CODE.EXE ", "b,a"},
      {"abc", "code.exe", "b"},
      {"empty", std::nullopt, ""},
      {"' OR 1=1 --", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(query(100, c.search, c.filter)), c.expected)
        << c.search.value_or("<none>") << " / " << c.filter.value_or("<none>");
  }
}

TEST_F(HistoryQueries, LimitsZeroOneAndUnbounded) {
  // A limit of 0 acts as 1. The value 1 << 63 is one past the largest signed 64-bit integer,
  // SQLite's type for LIMIT, and must act as no limit rather than as an error.
  EXPECT_EQ(ids(query(0, std::nullopt)), "c");
  EXPECT_EQ(ids(query(2, std::nullopt)), "c,b");
  EXPECT_EQ(ids(query(kNoHistoryLimit, std::nullopt)), "c,b,a");
  EXPECT_EQ(ids(query(std::uint64_t{1} << 63, std::nullopt)), "c,b,a");
}

TEST_F(HistoryQueries, RowsMapAsStored) {
  ASSERT_TRUE(testing::raw_connection(f.store.database_path)
                  .execute("UPDATE history_entries SET window_title = '', duration_ms = 1500 "
                           "WHERE id = 'b'")
                  .has_value());
  auto entries = query(100, "abc");
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  const HistoryEntry& b = entries->front();
  // An empty title and a missing value stay distinct: '' comes back as an empty string, NULL as
  // nullopt. The integer 1500 is read as a double, and raw_text comes back although searches
  // ignore it.
  EXPECT_EQ(b.window_title, std::optional<std::string>(""));
  EXPECT_EQ(b.browser_url, std::nullopt);
  EXPECT_EQ(b.duration_ms, std::optional<double>(1500.0));
  EXPECT_EQ(b.raw_text, std::optional<std::string>("hidden rawword"));
}

TEST_F(HistoryQueries, MalformedRowsAreSkippedNotFatal) {
  // Three kinds of damage: text where a number belongs, a byte 0xff that UTF-8 never contains, and
  // a blob in place of a name. CAST to TEXT stores the bytes unchecked. Row a drops out as well,
  // which leaves c and b.
  ASSERT_TRUE(
      testing::raw_connection(f.store.database_path)
          .execute("UPDATE history_entries SET duration_ms = 'long' WHERE id = 'a';"
                   "INSERT INTO history_entries (id, timestamp_utc, sort_key, process_name, "
                   "text) VALUES ('bad-utf8', 'unix-ms:5', '00000000000000000005', 'x', "
                   "CAST(x'ff20776f7264' AS TEXT));"
                   "INSERT INTO history_entries (id, timestamp_utc, sort_key, process_name, "
                   "text) VALUES ('blob-name', 'unix-ms:6', '00000000000000000006', x'41', 'y')")
          .has_value());
  EXPECT_EQ(ids(query(100, std::nullopt)), "c,b");
}

TEST(HistoryStats, ReadsTotalsAndDaysNewestFirst) {
  // Days are counted in local time, so the zone is fixed. 1700000000000 ms is 2023-11-14 22:13:20
  // UTC; two hours further east it would already fall on the 15th.
  testing::ScopedTimeZone zone("UTC0");
  StoreFixture f;
  ASSERT_TRUE(record_history_entry(f.store, make_entry("a", "unix-ms:1700000000000", "one two"))
                  .has_value());
  ASSERT_TRUE(
      record_history_entry(f.store, make_entry("b", "unix-ms:1700086400000", "three")).has_value());
  // These rows go into the day table only, so the totals below stay at 2 dictations and 3 words.
  ASSERT_TRUE(testing::raw_connection(f.store.database_path)
                  .execute("INSERT INTO history_stats_days VALUES ('2020-01-01', -3, 2, 7);"
                           "INSERT INTO history_stats_days VALUES ('2019-01-01', 'x', 2, 7);")
                  .has_value());
  auto stats = query_history_stats(f.store);
  ASSERT_TRUE(stats.has_value()) << stats.error().message;
  EXPECT_EQ(stats->total_dictations, 2u);
  EXPECT_EQ(stats->total_words, 3u);
  EXPECT_EQ(stats->first_dictated_at, "unix-ms:1700000000000");
  EXPECT_EQ(stats->last_dictated_at, "unix-ms:1700086400000");
  ASSERT_EQ(stats->days.size(), 3u);
  EXPECT_EQ(stats->days[0], (HistoryDayStats{"2023-11-15", 1, 1, 0}));
  EXPECT_EQ(stats->days[1], (HistoryDayStats{"2023-11-14", 1, 2, 0}));
  // A negative count reads as 0; the mistyped day is skipped.
  EXPECT_EQ(stats->days[2], (HistoryDayStats{"2020-01-01", 0, 2, 7}));
}

}  // namespace
}  // namespace torvel::history

namespace torvel::history {
namespace {

// Searches look at the newest rows first and at every row when those do not fill the page; both
// ways give the newest matches, newest first.
TEST(HistorySearch, NewestMatchesWhetherNearOrFar) {
  testing::StoreFixture f;
  {
    auto connection = open_history_store(f.store);
    ASSERT_TRUE(connection.has_value());
    auto transaction = sqlite::Transaction::begin(*connection);
    ASSERT_TRUE(transaction.has_value());
    for (int i = 0; i < 2600; ++i) {
      std::string text = i % 2 == 0 ? "even entry" : "odd entry";
      // Only the three oldest rows get the extra word, so a search for it must go past 2597 newer
      // rows.
      if (i < 3) text += " ancient";
      ASSERT_TRUE(insert_history_entry(
                      *connection, testing::make_entry("e" + std::to_string(i),
                                                       "unix-ms:" + std::to_string(1000 + i), text))
                      .has_value());
    }
    ASSERT_TRUE(transaction->commit().has_value());
  }
  EXPECT_EQ(ids(query_history(f.store, 3, std::string("even"), std::nullopt)), "e2598,e2596,e2594");
  EXPECT_EQ(ids(query_history(f.store, 5, std::string("ancient"), std::nullopt)), "e2,e1,e0");
  EXPECT_EQ(ids(query_history(f.store, 2, std::string("ancient"), std::nullopt)), "e2,e1");
  EXPECT_EQ(ids(query_history(f.store, 2, std::string("odd entry anc"), std::nullopt)), "e1");
  // Matches run over the joined id and process name: the underscore takes one digit, so e190 to
  // e199 fit and the newest is e199. In e1900 a second digit stands before the space.
  EXPECT_EQ(ids(query_history(f.store, 1, std::string("E19_ NOTEPAD"), std::nullopt)), "e199");
  auto all = query_history(f.store, kNoHistoryLimit, std::string("entry"), std::nullopt);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 2600u);
  EXPECT_EQ(all->front().id, "e2599");
  EXPECT_EQ(all->back().id, "e0");
}

}  // namespace
}  // namespace torvel::history

namespace torvel::history {
namespace {

// The search matcher agrees with SQLite's own LIKE over the joined fields, both sides folded,
// where no "_" meets a letter that folds to several (the next test).
TEST(HistorySearchMatch, AgreesWithLikeOverTheJoinedFields) {
  testing::StoreFixture f;
  auto connection = open_history_store(f.store);
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(register_history_search_match(*connection).has_value());
  // Fields are joined with one space each, NULL counting as empty. The row of three empty strings
  // is thus two spaces, which the pattern with two spaces finds; o w spans Hello and World.
  ASSERT_TRUE(connection
                  ->execute("CREATE TEMP TABLE t (a, b, c);"
                            "INSERT INTO t VALUES ('Hello', 'World', NULL), ('abc', '', 'x_y'),"
                            "('50% off', 'caf\xc3\xa9', '\xc3\x89lan'), ('', '', ''),"
                            "('Code.EXE', 'a c', 'naïve'), ('STRASSE', 'Stra\xc3\x9f"
                            "e', "
                            "'\xce\xa3\xce\x8a\xce\xa3\xce\xa5\xce\xa6\xce\x9f\xce\xa3');")
                  .has_value());
  // The pattern stra__e fits both ways only because its row holds STRASSE beside Straße; on Straße
  // alone the two would differ, as the next test shows.
  const char* patterns[] = {"%hello%",
                            "%o w%",
                            "%WORLD%",
                            "%a_c%",
                            "%50%%",
                            "%x_y%",
                            "%%",
                            "%caf\xc3\xa9%",
                            "%\xc3\xa9lan%",
                            "%\xc3\x89lan%",
                            "% %",
                            "%  %",
                            "%exe a%",
                            "hello%",
                            "%na\xc3\xafve",
                            "%_%",
                            "%z%",
                            "%strasse%",
                            "%stra__e%",
                            "%\xcf\x83\xce\xaf\xcf\x83\xcf\x85\xcf\x86\xce\xbf\xcf\x82%"};
  for (const char* pattern : patterns) {
    auto statement = connection->prepare(
        "SELECT group_concat(history_search_match(?1, a, b, c) || '/' || "
        "(history_search_fold(coalesce(a, '') || ' ' || coalesce(b, '') || ' ' || "
        "coalesce(c, '')) LIKE history_search_fold(?1)), ',') FROM t");
    ASSERT_TRUE(statement.has_value());
    ASSERT_TRUE(statement->bind_text(1, pattern).has_value());
    ASSERT_TRUE(statement->step().value_or(false));
    auto pairs = statement->text_column(0);
    ASSERT_TRUE(pairs.has_value());
    // Each row adds four characters, as in 1/1 and a comma, so the matcher's answer stands at the
    // index and LIKE's two further on. Six rows make 23 characters, since the last has no comma.
    for (std::size_t at = 0; at < pairs->size(); at += 4) {
      EXPECT_EQ((*pairs)[at], (*pairs)[at + 2]) << pattern << " row " << at / 4 << " " << *pairs;
    }
  }
}

// "_" stands for one character of the row as written: a letter that folds to two ("ß" to "ss",
// "ŉ" to "ʼn") is one, not two, while case stays ignored and % keeps matching any run.
TEST(HistorySearchMatch, AnUnderscoreIsOneCharacterAsWritten) {
  testing::StoreFixture f;
  auto connection = open_history_store(f.store);
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(register_history_search_match(*connection).has_value());
  struct Case {
    const char* pattern;
    const char* field;
    bool matched;
  };
  // Without a percent sign at an end, the pattern is anchored there: gro_e needs the whole field,
  // gro_e% only its start. In %a_s% the underscore takes the ß whole and e comes next, not s,
  // although the folded strasse would fit. %_ʼn% needs one letter before ŉ, so ŉ alone fails. The
  // byte 0xff, which is not valid UTF-8, counts as one character.
  const Case cases[] = {
      {"%stra_e%", "Straße", true},
      {"%STRA_E%", "STRAẞE", true},
      {"%stra_e%", "STRASSE", false},
      {"%stra__e%", "STRASSE", true},
      {"%stra__e%", "Straße", false},
      {"%stra_e", "Große Straße", true},
      {"gro_e%", "Große Straße", true},
      {"gro_e", "Große Straße", false},
      {"%_", "ß", true},
      {"_", "ß", true},
      {"__", "ß", false},
      {"%ss%", "Straße", true},
      {"%a_s%", "Straße", false},
      {"%_ʼn%", "xŉ", true},
      {"%_ʼn%", "ŉ", false},
      {"%x_%", "xŉ", true},
      {"%п_и%", "ПОИ", true},
      {"%σ_συφος%", "ΣΊΣΥΦΟΣ", true},
      {"%_%_%", "ß", false},
      {"%_%_%", "ßa", true},
      {"%e_f%",
       "E\xff"
       "F",
       true},
      {"%e__f%",
       "E\xff"
       "F",
       false},
  };
  for (const Case& c : cases) {
    auto statement = connection->prepare("SELECT history_search_match(?1, ?2)");
    ASSERT_TRUE(statement.has_value());
    ASSERT_TRUE(statement->bind_text(1, c.pattern).has_value());
    ASSERT_TRUE(statement->bind_text(2, c.field).has_value());
    ASSERT_TRUE(statement->step().value_or(false));
    EXPECT_EQ(statement->integer_column(0).value_or(-1), c.matched ? 1 : 0)
        << c.pattern << " in " << c.field;
  }
}

}  // namespace
}  // namespace torvel::history

namespace torvel::history {
namespace {

// What a search over every row gives: the matcher applied to each row, newest first.
std::string scanned_ids(const HistoryStore& store, std::uint64_t limit, const std::string& search,
                        const std::optional<std::string>& filter) {
  auto connection = open_history_store(store);
  // The markers in brackets differ from any id list and from the error text of ids(), so a failure
  // on either side shows as a mismatch.
  if (!connection || !register_history_search_match(*connection)) return "(no connection)";
  // The field order is part of the rule: a match may run from one field into the next, so e1507
  // code is found only because process_name follows id. LIMIT is signed, and SQLite reads a
  // negative one as no limit, which is how values from 2^63 up act here after the cast.
  auto statement = connection->prepare(
      "SELECT group_concat(id, ',') FROM (SELECT id FROM history_entries WHERE text <> '' AND "
      "(?2 IS NULL OR lower(process_name) = lower(?2)) AND history_search_match(?1, id, "
      "process_name, window_title, browser_url, browser_host, text, timestamp_utc) "
      "ORDER BY sort_key DESC LIMIT ?3)");
  if (!statement) return "(bad statement)";
  (void)statement->bind_text(1, "%" + full_fold_case(trim(search)) + "%");
  // Left unbound, ?2 is NULL and the filter condition is true for every row.
  if (filter) (void)statement->bind_text(2, *filter);
  (void)statement->bind_int64(3, static_cast<std::int64_t>(limit));
  if (!statement->step().value_or(false)) return "(no row)";
  // group_concat over no rows is NULL, which becomes the empty string that ids() gives for no
  // entries.
  return statement->optional_text_column(0).value_or(std::nullopt).value_or("");
}

// Far from the newest rows, searches go through the trigram index; every query of the table
// must give exactly what a scan of every row gives, also after rows were replaced, corrected and
// deleted.
TEST(HistorySearch, TheIndexGivesWhatAScanGives) {
  testing::StoreFixture f;
  {
    auto connection = open_history_store(f.store);
    ASSERT_TRUE(connection.has_value());
    auto transaction = sqlite::Transaction::begin(*connection);
    ASSERT_TRUE(transaction.has_value());
    const char* texts[] = {"Hello World",
                           "caf\xc3\xa9 au lait",
                           "CAF\xc3\x89 NOIR",
                           "\xc3\x89lan vital",
                           "na\xc3\xafve art",
                           "50% off a_c",
                           "she said \"hi\" twice",
                           "emoji \xf0\x9f\x8e\x89 party",
                           "stra\xc3\x9f"
                           "e",
                           "ab"};
    // Rows 7, 507, 1007, 1507, 2007 and 2507 get the first six texts; the others are filler. The
    // process depends on i % 3, and titles and URLs turn up in a few rows, so matches in different
    // fields lie far back.
    for (int i = 0; i < 3000; ++i) {
      HistoryEntry entry = testing::make_entry(
          "e" + std::to_string(i), "unix-ms:" + std::to_string(1000 + i),
          i % 500 == 7 ? texts[(i / 500) % 10] : "filler words " + std::to_string(i),
          i % 3 == 0 ? "Code" : "firefox");
      if (i % 700 == 11) entry.window_title = "Quarterly Report";
      if (i % 900 == 13) entry.browser_url = "https://example.test/Path";
      ASSERT_TRUE(insert_history_entry(*connection, entry).has_value());
    }
    // All ten texts appear again in the newest rows, so a search can find some matches near and
    // must still collect the far ones.
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(insert_history_entry(*connection,
                                       testing::make_entry("n" + std::to_string(i),
                                                           "unix-ms:" + std::to_string(90000 + i),
                                                           std::string("newest ") + texts[i]))
                      .has_value());
    }
    ASSERT_TRUE(transaction->commit().has_value());
  }
  struct Query {
    const char* search;
    std::optional<std::string> filter;
  };
  // Searches of one or two characters, such as ab, a quote or the emoji, hold no trigram, yet must
  // give the scan's answer too. The search report filler finds nothing: between title and text
  // stand the spaces of the empty URL and host fields.
  const Query queries[] = {
      {"hello", {}},
      {"HELLO WORLD", {}},
      {"caf\xc3\xa9", {}},
      {"CAF\xc3\x89", {}},
      {"\xc3\xa9lan", {}},
      {"\xc3\x89LAN", {}},
      {"na\xc3\xafve", {}},
      {"NA\xc3\x8fVE", {}},
      {"o w", {}},
      {"said \"hi\"", {}},
      {"\"", {}},
      {"50%", {}},
      {"a_c", {}},
      {"ab", {}},
      {"\xf0\x9f\x8e\x89", {}},
      {"STRASSE", {}},
      {"stra\xc3\x9f", {}},
      {"quarterly report", {}},
      {"report filler", {}},
      {"e1507 code", {}},
      {"CODE E2", {}},
      {"path filler", {}},
      {"unix-ms:3", {}},
      {"filler words 29", {"firefox"}},
      {"hello", {"code"}},
      {"hello", {"FIREFOX"}},
      {"nothing like it", {}},
      {"  lait  ", {}},
      {"filler", {"Code"}},
      {"words 1", {}},
  };
  auto check_all = [&](const char* stage) {
    for (const Query& q : queries) {
      // A limit of 3 may be filled by the newest rows alone, 600 reaches further back, and no
      // limit takes in every match.
      for (std::uint64_t limit : {std::uint64_t{3}, std::uint64_t{600}, kNoHistoryLimit}) {
        EXPECT_EQ(ids(query_history(f.store, limit, std::string(q.search), q.filter)),
                  scanned_ids(f.store, limit, q.search, q.filter))
            << stage << ": " << q.search << " limit " << limit;
      }
    }
  };
  check_all("as recorded");

  // Recorded again under the same id (INSERT OR REPLACE), corrected, deleted one by one and in
  // a prune.
  {
    auto connection = open_history_store(f.store);
    ASSERT_TRUE(connection.has_value());
    // The same id replaces the far row Hello World, so its old words must leave the index.
    ASSERT_TRUE(
        insert_history_entry(*connection, testing::make_entry("e7", "unix-ms:1007", "goodbye moon"))
            .has_value());
  }
  // e507 held café au lait and has the process Code, as 507 divides by 3, so the search hello with
  // the filter code, empty before, now gives e507. The filter FIREFOX loses e7, whose new version
  // has the process notepad.
  ASSERT_TRUE(correct_history_entry(f.store, "e507", "hello again").has_value());
  ASSERT_TRUE(delete_history_entry(f.store, "e1007").has_value());
  EXPECT_EQ(ids(query_history(f.store, 10, std::string("goodbye"), std::nullopt)), "e7");
  EXPECT_EQ(ids(query_history(f.store, 10, std::string("moon"), std::nullopt)), "e7");
  check_all("after changes");

  ASSERT_TRUE(delete_history_entries(f.store).has_value());
  // Deleting every entry must empty the index along with the table.
  EXPECT_EQ(testing::scalar(f.store.database_path, "SELECT count(*) FROM history_search"), "0");
}

}  // namespace
}  // namespace torvel::history

namespace torvel::history {
namespace {

// Words are found whatever the case of their letters, ASCII or not, by the index and by a scan
// of every row alike; ASCII searches behave as they always did.
class HistorySearchCase : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<const char*, std::string> texts[] = {
        {"ru1", "Привет, мир. Как дела?"},
        {"ru2", "Ещё раз привет"},
        {"fr", "Café au lait with Émile"},
        {"el", "Ωμέγα και ΣΊΣΥΦΟΣ"},
        {"de", "Grüße aus der Straße"},
        {"de2", "GROSSE STRASSE"},
        {"en", "Meeting notes about the Quarterly report"},
        {"long", long_text()},
    };
    // Times rise in table order, so long is the newest entry and en, the seventh, has
    // unix-ms:1006.
    int at = 1000;
    for (const auto& [id, text] : texts) {
      ASSERT_TRUE(
          record_history_entry(f.store, make_entry(id, "unix-ms:" + std::to_string(at++), text))
              .has_value());
    }
  }

  // A pasted page: long enough that the index is asked for a few pieces of a search, not all.
  static std::string long_text() {
    std::string text;
    for (int i = 0; i < 40; ++i)
      text += "Строка " + std::to_string(i) + " ΚΑΙ Straße ÉTÉ; ";
    return text;
  }

  StoreFixture f;
};

TEST_F(HistorySearchCase, EveryWayFindsTheSameEntries) {
  const std::string page = long_text();
  // The part runs from the middle of piece 2 to just before piece 31, so it crosses many repeats
  // that differ only in their number.
  const std::size_t begin = page.find("Straße ÉTÉ; Строка 3 ");
  const std::string part = page.substr(begin, page.find("Строка 31") - begin);
  std::string changed = part;
  // A letter O takes the place of the zero, the one change in the whole part. replace counts
  // bytes, as the view's size does; each Cyrillic letter takes two.
  changed.replace(changed.find("Строка 20"), std::string_view("Строка 20").size(), "Строка 2O");
  struct Case {
    std::string search;
    const char* expected;
  };
  // The search stra_e finds Straße in long and de but not STRASSE in de2, where two letters stand
  // between a and e; stra__e is the reverse. gr_ße finds both de and de2, since ß matches the SS
  // of GROSSE. stra_e%der finds nothing, as der comes before Straße in de. en notepad runs from
  // the id into the process name.
  const Case cases[] = {
      // Cyrillic.
      {"Привет", "ru2,ru1"},
      {"привет", "ru2,ru1"},
      {"ПРИВЕТ", "ru2,ru1"},
      {"ПРИВЕТ, МИР", "ru1"},
      {"ещё раз", "ru2"},
      {"ЕЩЁ", "ru2"},
      {"Ё", "ru2"},
      {"привет%дела", "ru1"},
      {"ЕЩ_ раз", "ru2"},
      // Latin with accents.
      {"Émile", "fr"},
      {"émile", "fr"},
      {"ÉMILE", "fr"},
      {"CAFÉ AU", "fr"},
      {"été", "long"},
      // Greek, final sigma included.
      {"Ωμέγα", "el"},
      {"ωμέγα", "el"},
      {"σίσυφος", "el"},
      {"ΣΊΣΥΦΟΣ", "el"},
      {"ωμέγαα", ""},
      // German: ß and ẞ fold to ss.
      {"STRASSE", "long,de2,de"},
      {"straße", "long,de2,de"},
      {"STRAẞE", "long,de2,de"},
      {"grüsse", "de"},
      {"GRÜẞE", "de"},
      {"große", "de2"},
      // _ is one character as written, also one that folds to two.
      {"stra_e", "long,de"},
      {"STRA_E", "long,de"},
      {"gr_ße", "de2,de"},
      {"stra__e", "de2"},
      {"_traße ét_", "long"},
      {"stra_e%der", ""},
      // ASCII, as before: case-blind, parts of words, across fields, with % and _.
      {"quarterly", "en"},
      {"QUARTERLY REPORT", "en"},
      {"arterl", "en"},
      {"about the", "en"},
      {"quar%port", "en"},
      {"r_port", "en"},
      {"en notepad", "en"},
      {"unix-ms:1006", "en"},
      {"au lait", "fr"},
      {"nothing", ""},
      // A long search: found where it stands exactly, not where one letter differs.
      {part, "long"},
      {full_fold_case(part), "long"},
      {to_upper(part), "long"},
      {changed, ""},
  };
  for (const Case& c : cases) {
    // Index and scan are also asked for one at a time, because with Default alone a miss in one
    // could be hidden by the other.
    for (HistorySearchWay way :
         {HistorySearchWay::Default, HistorySearchWay::IndexOnly, HistorySearchWay::ScanOnly}) {
      EXPECT_EQ(ids(query_history(f.store, 100, c.search, std::nullopt, way)), c.expected)
          << c.search.substr(0, 60) << " way " << static_cast<int>(way);
    }
  }
}

TEST_F(HistorySearchCase, ASearchHoldingANulFindsNothing) {
  for (HistorySearchWay way :
       {HistorySearchWay::Default, HistorySearchWay::IndexOnly, HistorySearchWay::ScanOnly}) {
    // The length is given because the NUL would end the literal: 12 bytes of привет, the NUL and 6
    // of мир make 19. A search cut at the NUL would find ru2 and ru1.
    EXPECT_EQ(ids(query_history(f.store, 100, std::string("привет\0мир", 19), std::nullopt, way)),
              "");
    EXPECT_EQ(
        ids(query_history(f.store, 100, std::string("abc\0", 4), std::string("notepad"), way)), "");
  }
}

// A history written before the index held folded text is folded when the store is opened.
TEST(HistorySearchIndex, AnOlderIndexIsRebuiltFolded) {
  StoreFixture f;
  {
    auto connection = testing::raw_connection(f.store.database_path);
    // Only the first four schema steps run, so the row is indexed the older way. The search below
    // opens the store, which applies the rest.
    const auto& steps = history_store_migrations().steps;
    ASSERT_TRUE(apply_migrations(connection, history_migrations(std::vector<std::string_view>(
                                                 steps.begin(), steps.begin() + 4)))
                    .has_value());
    ASSERT_TRUE(connection
                    .execute("INSERT INTO history_entries (id, timestamp_utc, sort_key, "
                             "process_name, text) VALUES ('old', 'unix-ms:1', "
                             "'00000000000000000001', 'notepad', 'Café au lait with Émile')")
                    .has_value());
  }
  // IndexOnly matters: a scan folds the row itself and would find ÉMILE whatever the index holds.
  EXPECT_EQ(ids(query_history(f.store, 100, std::string("ÉMILE"), std::nullopt,
                              HistorySearchWay::IndexOnly)),
            "old");
  // The four spaces after notepad are the joins around the empty title, URL and host fields.
  EXPECT_EQ(testing::scalar(f.store.database_path, "SELECT body FROM history_search"),
            "old notepad    café au lait with émile unix-ms:1");
}

// A search that reads for long does not keep a dictation from being recorded: a reader in the
// middle of its statement, and the recorder writing meanwhile.
TEST(HistorySearchIndex, RecordingSucceedsWhileASearchReads) {
  StoreFixture f;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(record_history_entry(f.store, make_entry("e" + std::to_string(i),
                                                         "unix-ms:" + std::to_string(1000 + i),
                                                         "words " + std::to_string(i)))
                    .has_value());
  }
  auto reader = open_history_store(f.store);
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(register_history_search_match(*reader).has_value());
  auto reading =
      reader->prepare("SELECT id FROM history_entries WHERE history_search_match('%words%', text)");
  ASSERT_TRUE(reading.has_value());
  // One step leaves the statement open in the middle of its read, so the recorder below writes
  // while a read is in progress.
  ASSERT_TRUE(reading->step().value_or(false));

  auto recorded = record_history_entry(f.store, make_entry("new", "unix-ms:9000", "fresh words"));
  EXPECT_TRUE(recorded.has_value()) << recorded.error().message;
  // Starts at 1 for the row already stepped to. The new entry also contains words, so a reader
  // that saw it would count 51.
  int rows = 1;
  while (reading->step().value_or(false))
    ++rows;
  EXPECT_EQ(rows, 50);  // the reader saw the history as it was when it began
  EXPECT_EQ(ids(query_history(f.store, 1, std::string("FRESH"), std::nullopt)), "new");
}

}  // namespace
}  // namespace torvel::history
