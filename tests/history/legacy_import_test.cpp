/*
 * Opens stores that have an old JSON-lines file or rows not yet counted, then reads the resulting
 * rows, totals and flags with plain SQL. Databases are made under one path and copied to another,
 * since a path this process has already opened does not get the opening work again. The one-time
 * tasks leave flag rows in history_metadata, and deleting those brings the work back. The last
 * tests run it from several processes at once.
 */
#include "history/legacy_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/child_processes.h"

#include "history/entry_identity.h"
#include "history/queries.h"
#include "history/recording.h"
#include "history_test_support.h"

namespace torvel::history {
namespace {

using testing::scalar;
using testing::StoreFixture;

// The texts are pasted in unescaped, so they must already be valid inside a JSON string. A
// non-empty id_part has to end with a comma, because TimestampUtc follows it at once.
std::string line(const std::string& id_part, const std::string& timestamp,
                 const std::string& text) {
  return "{" + id_part + "\"TimestampUtc\": \"" + timestamp +
         "\", \"ProcessName\": \"notepad\", \"Text\": \"" + text + "\", \"DurationMs\": 100}";
}

std::string stored_ids(const StoreFixture& f) {
  return scalar(f.store.database_path,
                "SELECT group_concat(id || '=' || text, ',') FROM (SELECT * FROM history_entries "
                "ORDER BY sort_key)");
}

TEST(LegacyImport, StoresValidLinesSkipsTheRestAndCountsThemOnce) {
  StoreFixture f;
  // Five entries come out of twelve lines. The blank ones, the non-JSON one, the one without Text,
  // the one whose text is only spaces and the one with bytes that are not UTF-8 are dropped, and
  // the second b replaces the first.
  const std::string lines[] = {
      line("\"Id\": \"a\", ", "unix-ms:1000", "first two"),
      "",
      "   ",
      "this is not json",
      R"({"Id": "x", "TimestampUtc": "unix-ms:1", "ProcessName": "p"})",
      line("\"Id\": \"b\", ", "unix-ms:2000", "second entry here") + "\r",
      line("\"Id\": \"spaces\", ", "unix-ms:3000", "   "),
      "{\"Id\": \"bad\", \"TimestampUtc\": \"unix-ms:4\", \"ProcessName\": \"p\", \"Text\": "
      "\"\xff\xfe\"}",
      line("\"Id\": \"b\", ", "unix-ms:2500", "second replaced"),
      line("", "unix-ms:5000", "no id"),
      line("\"Id\": null, ", "unix-ms:6000", "null id"),
      line("\"Id\": \"  \", ", "unix-ms:7000", "blank id"),
  };
  std::string content;
  for (const auto& l : lines)
    content += l + "\n";
  content.pop_back();  // the last line has no line feed
  f.folder.write("history.jsonl", content);

  auto opened = open_history_store(f.store);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  // Closed before the copy further down, which takes history.db alone: with a write-ahead log,
  // SQLite moves the last changes into that file when the last connection closes.
  opened->close();
  // An entry with a missing, null or blank Id is stored under one computed from its timestamp,
  // process name and text.
  const std::string no_id = history_entry_id("unix-ms:5000", "notepad", "no id");
  const std::string null_id = history_entry_id("unix-ms:6000", "notepad", "null id");
  const std::string blank_id = history_entry_id("unix-ms:7000", "notepad", "blank id");
  EXPECT_EQ(stored_ids(f), "a=first two,b=second replaced," + no_id + "=no id," + null_id +
                               "=null id," + blank_id + "=blank id");
  // Five entries of two words each give 10 words, and five times 100 ms gives 500.0. Had the
  // replaced text of b, second entry here, been counted instead, the words would be 11; had both,
  // the dictations would be 6.
  EXPECT_EQ(scalar(f.store.database_path,
                   "SELECT total_dictations || '|' || total_words || '|' || total_duration_ms || "
                   "'|' || first_dictated_at || '|' || last_dictated_at FROM history_stats_totals"),
            "5|10|500.0|unix-ms:1000|unix-ms:7000");
  EXPECT_EQ(
      scalar(f.store.database_path, "SELECT count(*) FROM history_metadata WHERE value = '1'"),
      "3");

  // The file is kept and never read again for this database, even when it changes.
  std::filesystem::path copy = f.folder.file("copy/history.db");
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(f.store.database_path, copy);
  // The copied database carries the import flag with it, so this file is ignored although the path
  // is new to the process.
  f.folder.write("copy/history.jsonl", line("\"Id\": \"late\", ", "unix-ms:9000", "late"));
  ASSERT_TRUE(open_history_store(history_store_for_path(copy)).has_value());
  EXPECT_EQ(scalar(copy, "SELECT count(*) FROM history_entries WHERE id = 'late'"), "0");
}

TEST(LegacyImport, UnreadableFileFailsTheOpenUntilItCanBeRead) {
  StoreFixture f;
  std::filesystem::create_directories(f.folder.file("history.jsonl"));  // a folder: read fails
  auto opened = open_history_store(f.store);
  ASSERT_FALSE(opened.has_value());
  // The metadata table can already be read, so the schema was in place before the import failed.
  // The missing flag is what lets a later open try the import again.
  EXPECT_EQ(scalar(f.store.database_path,
                   "SELECT count(*) FROM history_metadata WHERE key = 'legacy_jsonl_imported'"),
            "0");
  std::filesystem::remove(f.folder.file("history.jsonl"));
  EXPECT_TRUE(open_history_store(f.store).has_value());
}

// A migrated database changed by `sql`, copied to `target`, a path this process has not opened.
void prepare_database(const StoreFixture& f, const std::filesystem::path& target,
                      const std::string& sql) {
  HistoryStore seed = history_store_for_path(target.parent_path() / "seed" / "history.db");
  ASSERT_TRUE(open_history_store(seed).has_value());
  // The raw connection is a temporary that closes at the end of this statement, before the file is
  // copied.
  ASSERT_TRUE(testing::raw_connection(seed.database_path).execute(sql).has_value());
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(seed.database_path, target);
  (void)f;
}

TEST(StatsBackfill, CountsRowsOldestFirstAndSkipsUnreadableRows) {
  StoreFixture f;
  // Rows written before the statistics existed, and the flag not yet set.
  prepare_database(f, f.store.database_path,
                   "DELETE FROM history_metadata WHERE key = 'stats_backfilled';"
                   "INSERT INTO history_entries (id, timestamp_utc, sort_key, process_name, text, "
                   "duration_ms) VALUES "
                   "('new', 'unix-ms:2000', '00000000000000002000', 'p', 'b c', 1),"
                   "('old', 'unix-ms:1000', '00000000000000001000', 'p', 'a', 2),"
                   "('empty', 'unix-ms:1500', '00000000000000001500', 'p', '', 4),"
                   "('broken', 'unix-ms:1700', '00000000000000001700', 'p', 'x', 'long');");
  ASSERT_TRUE(open_history_store(f.store).has_value());
  // The durations 1, 2 and 4 show which rows were counted: 1 + 2 = 3.0 means new and old, while
  // the row with empty text would make it 7.0. The row whose duration is the text 'long' cannot be
  // read as a number and is left out.
  EXPECT_EQ(scalar(f.store.database_path,
                   "SELECT total_dictations || '|' || total_words || '|' || total_duration_ms || "
                   "'|' || first_dictated_at || '|' || last_dictated_at FROM history_stats_totals"),
            "2|3|3.0|unix-ms:1000|unix-ms:2000");
  // Done once: the schema work of another process (here: another path) leaves the totals alone.
  std::filesystem::path copy = f.folder.file("copy/history.db");
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(f.store.database_path, copy);
  ASSERT_TRUE(open_history_store(history_store_for_path(copy)).has_value());
  EXPECT_EQ(scalar(copy, "SELECT total_dictations FROM history_stats_totals"), "2");
}

TEST(StatsBackfill, FailureMidwayCountsNothing) {
  StoreFixture f;
  // The first entry brings total_dictations to 1 and passes; the second brings it to 2 and trips
  // the trigger. RAISE(ABORT) undoes only the statement that fired it, so the first count goes
  // away only if the whole run is one transaction.
  prepare_database(
      f, f.store.database_path,
      "DELETE FROM history_metadata WHERE key = 'stats_backfilled';"
      "INSERT INTO history_entries (id, timestamp_utc, sort_key, process_name, text) VALUES "
      "('a', 'unix-ms:1000', '1', 'p', 'one'), ('b', 'unix-ms:2000', '2', 'p', 'two');"
      // The second day row insert fails: the whole back-fill must roll back.
      "CREATE TRIGGER stop_second AFTER UPDATE ON history_stats_totals "
      "WHEN NEW.total_dictations >= 2 BEGIN SELECT RAISE(ABORT, 'interrupted'); END;");
  auto opened = open_history_store(f.store);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, "interrupted");
  EXPECT_EQ(scalar(f.store.database_path, "SELECT total_dictations FROM history_stats_totals"),
            "0");
  // With the trigger gone, the same path in the same process counts both rows, so a failed open
  // must not mark the path as opened.
  ASSERT_TRUE(testing::raw_connection(f.store.database_path)
                  .execute("DROP TRIGGER stop_second")
                  .has_value());
  ASSERT_TRUE(open_history_store(f.store).has_value());
  EXPECT_EQ(scalar(f.store.database_path, "SELECT total_dictations FROM history_stats_totals"),
            "2");
}

// Two processes opening an old database at the same moment: the one-time tasks (the legacy import
// and the statistics back-fill) run once, so the totals are those of a single open.
TEST(StatsBackfill, TwoProcessesOpeningAnOldDatabaseCountEverythingOnce) {
  StoreFixture f;
  const std::string old_database =
      "DELETE FROM history_metadata;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO history_entries (id, timestamp_utc, sort_key, process_name, text, duration_ms) "
      "SELECT 'e' || i, 'unix-ms:' || (100000 + i), printf('%020d', 100000 + i), 'p', "
      "'two words', 10 FROM n;";
  std::string legacy;
  for (int i = 0; i < 300; ++i) {
    legacy += line("\"Id\": \"l" + std::to_string(i) + "\", ",
                   "unix-ms:" + std::to_string(1000 + i), "three words here") +
              "\n";
  }
  const auto once = f.folder.file("once/history.db");
  const auto twice = f.folder.file("twice/history.db");
  prepare_database(f, once, old_database);
  prepare_database(f, twice, old_database);
  f.folder.write("once/history.jsonl", legacy);
  f.folder.write("twice/history.jsonl", legacy);

  ASSERT_TRUE(open_history_store(history_store_for_path(once)).has_value());
  const std::string totals_sql =
      "SELECT total_dictations || '|' || total_words || '|' || total_duration_ms FROM "
      "history_stats_totals";
  const std::string days_sql =
      "SELECT sum(dictations) || '|' || sum(words) FROM history_stats_days";
  const std::string expected = scalar(once, totals_sql);
  // 3000 rows with 2 words and 10 ms give 6000 words and 30000 ms; 300 legacy lines with 3 words
  // and 100 ms give 900 and 30000. Together that is 3300, 6900 and 60000.0.
  ASSERT_EQ(expected, "3300|6900|60000.0");

  const auto opener = [&twice]() -> int {
    auto opened = open_history_store(history_store_for_path(twice));
    if (!opened) std::fprintf(stderr, "open: %s\n", opened.error().message.c_str());
    return opened ? 0 : 1;
  };
  // The parent has only copied the file at twice, never opened it, so both children find the
  // opening work still to do.
  EXPECT_EQ(torvel::testing::run_in_child_processes({opener, opener}, std::chrono::seconds(120)),
            (std::vector<int>{0, 0}));
  EXPECT_EQ(scalar(twice, totals_sql), expected);
  EXPECT_EQ(scalar(twice, days_sql), scalar(once, days_sql));
}

// A back-fill that holds the write lock longer than a writer's usual wait for it (here each
// counted entry does a fixed, large amount of work, as a big history on a slow machine would): the
// other process opening the store at that moment waits for it and then finds the work done,
// instead of answering "database is locked".
TEST(StatsBackfill, ASecondProcessWaitsOutALongBackfill) {
  StoreFixture f;
  const auto slow = f.folder.file("slow/history.db");
  // The ballast joined to itself twice is 200 * 200 * 200 = 8 million rows to count on each update
  // of the totals, with 30 entries to go through. That stretches the time the write lock is held
  // without any sleep in the code under test.
  prepare_database(
      f, slow,
      "DELETE FROM history_metadata;"
      "CREATE TABLE ballast (n INTEGER);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
      "INSERT INTO ballast SELECT i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
      "INSERT INTO history_entries (id, timestamp_utc, sort_key, process_name, text, duration_ms) "
      "SELECT 'e' || i, 'unix-ms:' || (100000 + i), printf('%020d', 100000 + i), 'p', "
      "'two words', 10 FROM n;"
      "CREATE TRIGGER slow_count AFTER UPDATE ON history_stats_totals BEGIN "
      "SELECT count(*) FROM ballast a, ballast b, ballast c; END;");
  const auto opener = [&slow]() -> int {
    auto opened = open_history_store(history_store_for_path(slow));
    if (!opened) std::fprintf(stderr, "open: %s\n", opened.error().message.c_str());
    return opened ? 0 : 1;
  };
  EXPECT_EQ(torvel::testing::run_in_child_processes({opener, opener}, std::chrono::seconds(900)),
            (std::vector<int>{0, 0}));
  EXPECT_EQ(scalar(slow, "SELECT total_dictations FROM history_stats_totals"), "30");
}

// The done-flags are read again inside the write transaction: a process that found a task undone
// and then waited for the write lock skips the task when the lock's holder has done it meanwhile.
TEST(StatsBackfill, AProcessThatWaitedForTheWriteLockSeesTheTaskDone) {
  struct Case {
    std::string flag;
    std::function<Result<void>(sqlite::Connection&, const HistoryStore&)> task;
  };
  // Each task is called directly on a connection, not through open_history_store, so that the
  // waiting happens inside the task itself. The lambdas give both the same signature.
  const std::vector<Case> cases = {
      {"stats_backfilled",
       [](sqlite::Connection& c, const HistoryStore&) { return backfill_history_stats(c); }},
      {"legacy_jsonl_imported",
       [](sqlite::Connection& c, const HistoryStore& s) { return import_legacy_history(c, s); }},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    prepare_database(f, f.store.database_path,
                     "DELETE FROM history_metadata;"
                     "INSERT INTO history_entries (id, timestamp_utc, sort_key, process_name, "
                     "text, duration_ms) VALUES ('a', 'unix-ms:1000', '1', 'p', 'one two', 5);");
    // Gives the import something to add: if it ran, the entry count would rise from 1 to 2.
    f.folder.write("history.jsonl", line("\"Id\": \"legacy\", ", "unix-ms:500", "old words"));
    // No connection may be open across the fork: SQLite keeps per-process lock state.
    int locked[2];
    // The parent uses locked to say that it holds the write lock, the child uses ready to say that
    // its connection is open.
    int ready[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(locked[1]);
      ::close(ready[0]);
      char go = 0;
      // Blocks until the parent holds the lock; if the parent exits first, read returns 0 and the
      // child ends too. The child leaves by _exit throughout, so it runs neither the fixture's
      // destructor nor the remaining tests.
      if (::read(locked[0], &go, 1) != 1) ::_exit(3);
      auto connection = sqlite::Connection::open(f.store.database_path, 20000);
      if (!connection) ::_exit(2);
      (void)!::write(ready[1], "x", 1);
      auto done = c.task(*connection, f.store);
      if (!done) std::fprintf(stderr, "%s\n", done.error().message.c_str());
      ::_exit(done ? 0 : 1);
    }
    ::close(locked[0]);
    ::close(ready[1]);
    auto holder = testing::raw_connection(f.store.database_path);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would take it only at the first write,
    // and the child could slip in before.
    ASSERT_TRUE(holder.execute("BEGIN IMMEDIATE").has_value());
    ASSERT_EQ(::write(locked[1], "x", 1), 1);
    ::close(locked[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // The child looks at the flag and then waits for the write lock held here.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The flag and the total become visible together at the COMMIT. 42 is a mark no count could
    // give here: running either task after this would change it or the number of entries.
    ASSERT_TRUE(holder
                    .execute("INSERT INTO history_metadata (key, value) VALUES ('" + c.flag +
                             "', '1'); UPDATE history_stats_totals SET total_dictations = 42;"
                             "COMMIT")
                    .has_value());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.flag;
    EXPECT_EQ(scalar(f.store.database_path, "SELECT total_dictations FROM history_stats_totals"),
              "42")
        << c.flag;
    EXPECT_EQ(scalar(f.store.database_path, "SELECT count(*) FROM history_entries"), "1") << c.flag;
  }
}

}  // namespace
}  // namespace torvel::history
