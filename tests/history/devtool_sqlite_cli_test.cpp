// End to end: torvel_devtool writes the history of a temporary data folder, and the sqlite3
// command-line tool reads the database file from outside.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/time_text.h"
#include "fixtures/temp_data_folder.h"

namespace torvel::history {
namespace {

// status stays -1 when the shell could not be started or did not exit normally, so checks against
// 0 or 1 fail then too. out holds standard output and standard error together, without trailing
// newlines.
struct Outcome {
  int status = -1;
  std::string out;
};

// Makes the text one literal word for the shell. A single quote can't stand inside single quotes,
// so it closes them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

Outcome run_shell(const std::string& command) {
  Outcome result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  size_t got = 0;
  // Read to the end before pclose, or a command with much output could be cut off while still
  // writing.
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.out.append(buffer.data(), got);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!result.out.empty() && result.out.back() == '\n')
    result.out.pop_back();
  return result;
}

// The tool sits in the same build tree: <build>/tests/history/<this test> and
// <build>/tools/devtool/torvel_devtool.
std::string devtool_path() {
  if (const char* build = std::getenv("TORVEL_BUILD_DIR")) {
    return std::string(build) + "/tools/devtool/torvel_devtool";
  }
  std::error_code error;
  // For /b/tests/history/t the three parents are /b/tests/history, /b/tests and /b. If the link
  // can't be read, the path is empty and the tool is looked for relative to the current folder.
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path().parent_path().parent_path() / "tools/devtool/torvel_devtool").string();
}

class DevtoolHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    devtool_ = devtool_path();
    // A skip in SetUp also keeps the test body from running.
    if (run_shell("command -v sqlite3").status != 0)
      GTEST_SKIP() << "the sqlite3 tool is not installed";
    database_ = (folder_.path() / "Torvel" / "history.db").string();
  }

  // The input goes through a file, so the tool's standard input ends even when there is nothing to
  // send. The temporary stream is closed at the end of its statement, before the tool starts. The
  // arguments are not quoted here, so callers quote paths and queries themselves. TZ is set for
  // this command alone and fixes the day rows.
  Outcome devtool(const std::string& arguments, const std::string& input = "") {
    std::string input_path = (folder_.path() / "input.json").string();
    std::ofstream(input_path, std::ios::binary) << input;
    return run_shell("TZ=UTC0 " + shell_quoted(devtool_) + " " + arguments + " < " +
                     shell_quoted(input_path));
  }
  // sqlite3 prints | between columns, a new line for each row and nothing for NULL; the expected
  // texts have that form.
  Outcome sql(const std::string& statement) {
    return run_shell("sqlite3 " + shell_quoted(database_) + " " + shell_quoted(statement));
  }

  // Pastes the values into JSON without escaping, so they must hold no quotes or backslashes. The
  // check is an EXPECT because ASSERT can't be used in a function that returns a value.
  std::string record(const std::string& id, const std::string& timestamp, const std::string& text,
                     const std::string& extra = "") {
    Outcome r = devtool("history-record " + extra, R"({"id": ")" + id + R"(", "timestampUtc": ")" +
                                                       timestamp +
                                                       R"(", "processName": "notepad", "text": ")" +
                                                       text + R"(", "durationMs": 250})");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }

  torvel::testing::TempDataFolder folder_;
  std::string devtool_;
  std::string database_;
};

TEST_F(DevtoolHistory, FreshDatabaseHasTheSchemaAndTheTotalsRow) {
  // Asking for statistics is enough to create the database.
  Outcome stats = devtool("history-stats");
  ASSERT_EQ(stats.status, 0) << stats.out;
  EXPECT_EQ(
      stats.out,
      R"({"totalDictations":0,"totalWords":0,"totalDurationMs":0.0,"firstDictatedAt":null,"lastDictatedAt":null,"days":[]})");
  EXPECT_EQ(sql("PRAGMA user_version;").out, "5");
  // The names ending in _config, _content, _data, _docsize and _idx are tables that SQLite's FTS5
  // makes for history_search.
  EXPECT_EQ(sql("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name;").out,
            "history_entries\nhistory_metadata\nhistory_search\nhistory_search_config\n"
            "history_search_content\nhistory_search_data\nhistory_search_delete\n"
            "history_search_docsize\nhistory_search_idx\nhistory_search_insert\n"
            "history_search_replace\nhistory_search_update\nhistory_stats_days\n"
            "history_stats_totals\nidx_history_entries_process_name\nidx_history_entries_sort_key");
  EXPECT_EQ(sql("SELECT * FROM history_stats_totals;").out, "1|0|0|0.0||");
  EXPECT_EQ(sql("SELECT key, value FROM history_metadata ORDER BY key;").out,
            "legacy_jsonl_imported|1\nnul_text_healed|1\nstats_backfilled|1");
}

TEST_F(DevtoolHistory, RecordingAgainKeepsTheCount) {
  // A blank id is derived from the timestamp, process name and text. Recording that id again
  // replaces the text but counts nothing: the totals keep 2 words, though the new text has 3.
  EXPECT_EQ(record("", "unix-ms:1700000000000", "hello world"), R"({"id":"h51420d69f876dbfb"})");
  record("h51420d69f876dbfb", "unix-ms:1700000000000", "hello there world");
  EXPECT_EQ(sql("SELECT count(*), text FROM history_entries;").out, "1|hello there world");
  EXPECT_EQ(
      sql("SELECT total_dictations, total_words, total_duration_ms FROM history_stats_totals;").out,
      "1|2|250.0");
  EXPECT_EQ(sql("SELECT * FROM history_stats_days;").out, "2023-11-14|1|2|250.0");
  // THERE occurs in the second text alone, so the index must hold the replacement.
  Outcome found = devtool("history-search --query THERE --limit 5");
  EXPECT_NE(found.out.find("\"hello there world\""), std::string::npos) << found.out;
}

TEST_F(DevtoolHistory, SearchFindsWordsWhateverTheCaseOfTheirLetters) {
  record("ru1", "unix-ms:1700000000000", "Привет, мир. Как дела?");
  record("ru2", "unix-ms:1700000001000", "Ещё раз привет");
  record("de", "unix-ms:1700000002000", "Grüße aus der Straße");
  // Results come newest first, so ru2 precedes ru1. Lowering the case is not enough for STRASSE: ß
  // has to match ss.
  const std::pair<std::string, std::string> cases[] = {
      {"Привет", R"("ru2","ru1")"},
      {"ПРИВЕТ", R"("ru2","ru1")"},
      {"STRASSE", R"("de")"},
  };
  for (const auto& [query, expected] : cases) {
    Outcome found = devtool("history-search --query " + shell_quoted(query));
    ASSERT_EQ(found.status, 0) << found.out;
    std::string ids;
    for (std::size_t at = found.out.find(R"("id":)"); at != std::string::npos;
         at = found.out.find(R"("id":)", at + 1)) {
      // Takes what stands between "id": (5 characters) and the next comma, quotes included, so
      // "id":"ru2", gives "ru2". This needs compact JSON and ids without commas.
      ids += (ids.empty() ? "" : ",") + found.out.substr(at + 5, found.out.find(',', at) - at - 5);
    }
    EXPECT_EQ(ids, expected) << query;
  }
  // The file stays readable from outside.
  EXPECT_EQ(sql("SELECT count(*) FROM history_entries;").out, "3");
}

TEST_F(DevtoolHistory, RetentionDropsOnlyWhatIsOlderThanTheLimit) {
  const std::uint64_t day = 86'400'000;
  const std::uint64_t now = now_unix_ms();
  record("old", format_unix_ms(now - 31 * day), "old words");
  record("kept", format_unix_ms(now - 29 * day), "kept words");
  // Retention runs as part of recording. With a limit of 30 days the entry from 31 days ago goes
  // and the one from 29 days ago stays; a day to spare on both sides keeps the test's running time
  // from mattering.
  record("new", format_unix_ms(now), "new words", "--retention-days 30");
  EXPECT_EQ(sql("SELECT id FROM history_entries ORDER BY sort_key;").out, "kept\nnew");
  // Dropped entries stay counted: three were dictated, two are left.
  EXPECT_EQ(sql("SELECT total_dictations FROM history_stats_totals;").out, "3");
  // A limit of 0 drops nothing: the two left and this one make 3.
  record("zero", format_unix_ms(now), "zero", "--retention-days 0");
  EXPECT_EQ(sql("SELECT count(*) FROM history_entries;").out, "3");
}

TEST_F(DevtoolHistory, NewerVersionIsRefusedAndLeftUnchanged) {
  // sqlite3 creates a missing database file, but not its folder.
  std::filesystem::create_directories(folder_.path() / "Torvel");
  ASSERT_EQ(
      sql("CREATE TABLE keep_me (x); INSERT INTO keep_me VALUES (7); PRAGMA user_version = 6;")
          .status,
      0);
  const std::string before = sql(".dump").out;
  Outcome refused = devtool("history-stats");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("newer"), std::string::npos) << refused.out;
  // .dump leaves out user_version, so the version needs its own check.
  EXPECT_EQ(sql("PRAGMA user_version;").out, "6");
  EXPECT_EQ(sql(".dump").out, before);
}

TEST_F(DevtoolHistory, LegacyImportAndCsvExport) {
  std::filesystem::create_directories(folder_.path() / "Torvel");
  // One good line, one that is not JSON and one that is not UTF-8: bad lines are skipped without
  // failing the import.
  std::ofstream(folder_.path() / "Torvel" / "history.jsonl", std::ios::binary)
      << R"({"Id": "a", "TimestampUtc": "2024-03-01T10:00:00Z", "ProcessName": "code", "Text": "one, \"two\""})"
      << "\nbroken\n\xff\n";
  Outcome imported = devtool("history-import-legacy");
  ASSERT_EQ(imported.status, 0) << imported.out;
  EXPECT_EQ(imported.out.substr(0, 38), R"({"entries":1,"stats":{"totalDictations)");
  const std::string csv = (folder_.path() / "out.csv").string();
  Outcome exported = devtool("history-export --format csv --out " + shell_quoted(csv));
  ASSERT_EQ(exported.status, 0) << exported.out;
  EXPECT_EQ(exported.out, "1");
  std::ifstream in(csv, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // The missing duration leaves the last field empty and unquoted, and no line break follows the
  // last row.
  EXPECT_EQ(content,
            "timestamp_utc,process_name,window_title,browser_url,browser_host,text,duration_ms\r\n"
            "\"2024-03-01T10:00:00Z\",\"code\",\"\",\"\",\"\",\"one, \"\"two\"\"\",");
  Outcome blank = devtool("history-export --format csv --out ' '");
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.out, "Export path is required.");
}

TEST_F(DevtoolHistory, BackupRestoredIntoAnEmptyFolderGivesTheSameHistoryAndStatistics) {
  // One timestamp in each form, so both must survive the round trip.
  record("a", "unix-ms:1700000000000", "alpha beta");
  record("b", "2024-03-01T10:00:00Z", "gamma");
  const std::string backup = (folder_.path() / "backup.json").string();
  Outcome exported = devtool("backup-export --with-history --out " + shell_quoted(backup));
  ASSERT_EQ(exported.status, 0) << exported.out;
  EXPECT_EQ(exported.out, "null");
  const std::string entries_sql = "SELECT * FROM history_entries ORDER BY id;";
  const std::string stats_sql =
      "SELECT * FROM history_stats_totals; SELECT * FROM history_stats_days;";
  // Read before the switch below: sql() goes to whatever database_ names at the time.
  const std::string entries = sql(entries_sql).out;
  const std::string stats = sql(stats_sql).out;

  torvel::testing::TempDataFolder empty;  // APPDATA now names the empty folder
  database_ = (empty.path() / "Torvel" / "history.db").string();
  // The first folder still exists, so the backup file in it can be read.
  Outcome restored = devtool("backup-restore --with-history --in " + shell_quoted(backup));
  ASSERT_EQ(restored.status, 0) << restored.out;
  EXPECT_NE(restored.out.find("\"historyEntries\":2"), std::string::npos) << restored.out;
  EXPECT_EQ(sql(entries_sql).out, entries);
  EXPECT_EQ(sql(stats_sql).out, stats);

  Outcome unsupported = devtool("backup-restore --in " + shell_quoted(backup + ".missing"));
  EXPECT_EQ(unsupported.status, 1);
  EXPECT_EQ(unsupported.out, "Unable to read backup: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace torvel::history
