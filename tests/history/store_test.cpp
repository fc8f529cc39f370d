/*
 * Checks what opening a history database does to the file on disk: building the schema, running
 * missing migration steps, refusing a newer version, setting file modes and surviving a killed
 * process. Tests prepare earlier states through raw connections, which bypass the store's own
 * opening, then call open_history_store and inspect the result by SQL, file bytes or stat. Older
 * databases are made by applying only the first few real migration steps. A fully migrated file
 * has user_version 5, so a new step means changing that number and the versions used as "newer".
 */
#include "history/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "history/migrations.h"
#include "history_test_support.h"

namespace torvel::history {
namespace {

using testing::scalar;
using testing::StoreFixture;

// Reads in binary so that two snapshots can be compared byte for byte; a file that cannot be
// opened gives an empty string.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OpenHistoryStore, CreatesFolderFileAndCurrentSchema) {
  StoreFixture fixture;
  HistoryStore store = history_store_for_path(fixture.folder.file("deep/er/history.db"));
  EXPECT_EQ(store.legacy_path, fixture.folder.file("deep/er/history.jsonl"));
  auto connection = open_history_store(store);
  ASSERT_TRUE(connection.has_value()) << connection.error().message;
  connection->close();
  const auto& db = store.database_path;
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), "5");
  // Names starting with sqlite_ are left out because SQLite creates those itself. The _config,
  // _content, _data, _docsize and _idx tables come with the FTS5 table history_search and are not
  // declared one by one.
  EXPECT_EQ(scalar(db,
                   "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE "
                   "name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "history_entries,history_metadata,history_search,history_search_config,"
            "history_search_content,history_search_data,history_search_delete,"
            "history_search_docsize,history_search_idx,history_search_insert,"
            "history_search_replace,history_search_update,history_stats_days,history_stats_totals,"
            "idx_history_entries_process_name,idx_history_entries_sort_key");
  // The totals row exists before the first dictation, with zero counts and NULL timestamps.
  EXPECT_EQ(scalar(db,
                   "SELECT id || '|' || total_dictations || '|' || total_words || '|' || "
                   "total_duration_ms || '|' || ifnull(first_dictated_at, 'NULL') || '|' || "
                   "ifnull(last_dictated_at, 'NULL') FROM history_stats_totals"),
            "1|0|0|0.0|NULL|NULL");
  // The flags are set even though there was no old file and no row to work on.
  EXPECT_EQ(scalar(db,
                   "SELECT group_concat(key || '=' || value, ',') FROM (SELECT * FROM "
                   "history_metadata ORDER BY key)"),
            "legacy_jsonl_imported=1,nul_text_healed=1,stats_backfilled=1");
}

// With no parent folder in the path, the legacy name must not gain a "./" or "/" in front.
TEST(HistoryStoreForPath, BareNameHasBareLegacyName) {
  EXPECT_EQ(history_store_for_path("history.db").legacy_path,
            std::filesystem::path("history.jsonl"));
}

TEST(OpenHistoryStore, VersionTwoRunsOnlyTheLaterSteps) {
  StoreFixture fixture;
  {
    auto connection = testing::raw_connection(fixture.store.database_path);
    const auto& steps = history_store_migrations().steps;
    // Taking a prefix of the real steps gives the schema of version 2 as the program would have
    // built it, and the closing brace ends this connection before the store opens the file.
    sqlite::MigrationList first_two =
        history_migrations(std::vector<std::string_view>(steps.begin(), steps.begin() + 2));
    ASSERT_TRUE(apply_migrations(connection, first_two).has_value());
    ASSERT_TRUE(connection
                    .execute("INSERT INTO history_entries (id, timestamp_utc, sort_key, "
                             "process_name, text) VALUES ('h1', 'unix-ms:1', "
                             "'00000000000000000001', 'notepad', 'old words')")
                    .has_value());
  }
  EXPECT_EQ(scalar(fixture.store.database_path, "PRAGMA user_version"), "2");
  ASSERT_TRUE(open_history_store(fixture.store).has_value());
  EXPECT_EQ(scalar(fixture.store.database_path, "PRAGMA user_version"), "5");
  EXPECT_EQ(
      scalar(fixture.store.database_path, "SELECT ifnull(raw_text, 'NULL') FROM history_entries"),
      "NULL");
  // The search index took in the row that was there before it, case-folded.
  EXPECT_EQ(scalar(fixture.store.database_path,
                   "SELECT rowid FROM history_search WHERE history_search MATCH '\"old words\"'"),
            scalar(fixture.store.database_path, "SELECT rowid FROM history_entries"));
  // The back-fill counted the row that was there before the statistics existed.
  EXPECT_EQ(scalar(fixture.store.database_path, "SELECT total_words FROM history_stats_totals"),
            "2");
}

TEST(OpenHistoryStore, NewerDatabaseIsRefusedAndLeftAsItWas) {
  StoreFixture fixture;
  {
    auto connection = testing::raw_connection(fixture.store.database_path);
    ASSERT_TRUE(
        connection.execute("CREATE TABLE future (x); PRAGMA user_version = 6;").has_value());
  }
  // Taken after the raw connection has closed, so its writes are already in the file. The
  // comparison below then catches even a small header change, such as a switch of journal mode
  // made before the version check.
  const std::string before = file_bytes(fixture.store.database_path);
  auto opened = open_history_store(fixture.store);
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().message.find("newer"), std::string::npos) << opened.error().message;
  EXPECT_EQ(file_bytes(fixture.store.database_path), before);
}

TEST(OpenHistoryStore, FailedStepRollsBackEveryStep) {
  StoreFixture fixture;
  auto connection = testing::raw_connection(fixture.store.database_path);
  // The first step and the start of the second are valid SQL, so tables a and b could both be
  // created before the error. An empty sqlite_master and version 0 show that all steps share one
  // transaction.
  const std::string_view steps[] = {"CREATE TABLE a (x);", "CREATE TABLE b (x); THIS IS NOT SQL;"};
  auto applied = apply_migrations(connection, history_migrations(steps));
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(scalar(fixture.store.database_path, "PRAGMA user_version"), "0");
  EXPECT_EQ(scalar(fixture.store.database_path, "SELECT count(*) FROM sqlite_master"), "0");
}

TEST(OpenHistoryStore, RelativeAndAbsolutePathsShareOneSchemaWork) {
  StoreFixture fixture;
  ASSERT_TRUE(open_history_store(fixture.store).has_value());
  // Remove a flag behind the store's back: a second schema work would set it again.
  ASSERT_TRUE(testing::raw_connection(fixture.store.database_path)
                  .execute("DELETE FROM history_metadata")
                  .has_value());
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(fixture.folder.path());
  auto relative = open_history_store(history_store_for_path("./history.db"));
  // The working directory belongs to the whole process. It is put back before the assertion,
  // because a failing ASSERT returns at once and would leave later tests in the fixture's folder.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(relative.has_value()) << relative.error().message;
  // Still 0: the relative path was recognised as the file already prepared, so no flag was written
  // again.
  EXPECT_EQ(scalar(fixture.store.database_path, "SELECT count(*) FROM history_metadata"), "0");
}

TEST(OpenHistoryStore, ReplacedDatabaseIsMigratedAgain) {
  StoreFixture fixture;
  ASSERT_TRUE(open_history_store(fixture.store).has_value());
  // The path stays the same but the file is gone, so remembering finished schema work by path
  // alone would leave the new file without tables.
  std::filesystem::remove(fixture.store.database_path);
  auto reopened = open_history_store(fixture.store);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
  reopened->close();
  EXPECT_EQ(scalar(fixture.store.database_path, "PRAGMA user_version"), "5");
  EXPECT_EQ(scalar(fixture.store.database_path, "SELECT count(*) FROM history_stats_totals"), "1");

  // A newer file put in its place is refused, not used.
  std::filesystem::remove(fixture.store.database_path);
  {
    auto connection = testing::raw_connection(fixture.store.database_path);
    ASSERT_TRUE(connection.execute("PRAGMA user_version = 9;").has_value());
  }
  EXPECT_FALSE(open_history_store(fixture.store).has_value());
  EXPECT_EQ(scalar(fixture.store.database_path, "PRAGMA user_version"), "9");
}

// Dictated text is private: a new data folder is 0700 and the database 0600; a database an older
// version left readable by others is narrowed when it is opened.
TEST(OpenHistoryStore, TheDatabaseAndANewFolderArePrivate) {
  StoreFixture fixture;
  HistoryStore store = history_store_for_path(fixture.folder.file("Torvel/history.db"));
  ASSERT_TRUE(open_history_store(store).has_value());
  struct stat info {};
  // The mask 0777 keeps the permission bits and drops the file type that st_mode also carries.
  ASSERT_EQ(::stat(fixture.folder.file("Torvel").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(store.database_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_EQ(::chmod(store.database_path.c_str(), 0644), 0);
  // This process has already opened and migrated the file, so the mode must be narrowed on a later
  // open too, not just at creation.
  ASSERT_TRUE(open_history_store(store).has_value());
  ASSERT_EQ(::stat(store.database_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(OpenHistoryStore, UnreachableFolderReportsTheSystemText) {
  StoreFixture fixture;
  // A regular file stands where the parent folder should be, so the folder cannot be created. The
  // test asks only for some message, since the system's wording varies.
  fixture.folder.write("blocker", "a file where a folder should be");
  auto opened =
      open_history_store(history_store_for_path(fixture.folder.file("blocker/history.db")));
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().message.empty());
}

// The search index is built in the step that creates it, in the migration's one transaction:
// a process killed anywhere in it leaves the file as it was, and a second process opening the
// store at the same time waits and finds it done.
TEST(OpenHistoryStore, TheSearchIndexStepSurvivesAKillAndASecondProcess) {
  StoreFixture fixture;
  const std::filesystem::path original = fixture.folder.file("version3.db");
  {
    auto connection = testing::raw_connection(original);
    const auto& steps = history_store_migrations().steps;
    ASSERT_TRUE(apply_migrations(connection, history_migrations(std::vector<std::string_view>(
                                                 steps.begin(), steps.begin() + 3)))
                    .has_value());
    // Fills in 20000 rows, h1 to h20000, so that building the index takes long enough to be
    // interrupted. The version 3 file is made once and copied for each round.
    ASSERT_TRUE(connection
                    .execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 20000) INSERT INTO history_entries (id, timestamp_utc, "
                             "sort_key, process_name, text) SELECT 'h' || i, 'unix-ms:' || i, "
                             "printf('%020d', i), 'notepad', 'words number ' || i FROM n")
                    .has_value());
  }
  // The delays spread the kill from about the start of the work to possibly after its end; the
  // checks must hold wherever it lands.
  for (int delay_ms : {0, 3, 15, 60, 250}) {
    // A log a killed process left beside the file belongs to the file it replaces.
    std::filesystem::remove(fixture.store.database_path.string() + "-wal");
    // The -shm file is SQLite's shared index of the -wal file, so the two go together.
    std::filesystem::remove(fixture.store.database_path.string() + "-shm");
    std::filesystem::copy_file(original, fixture.store.database_path,
                               std::filesystem::copy_options::overwrite_existing);
    pid_t children[2] = {};
    for (pid_t& child : children) {
      child = ::fork();
      ASSERT_GE(child, 0);
      // _exit ends the child without running destructors or exit handlers, so the fixture and the
      // test framework are cleaned up by the parent alone.
      if (child == 0) ::_exit(open_history_store(fixture.store) ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(children[0], SIGKILL);
    int status = 0;
    // The killed child's status is not checked, as it may have finished before the signal. The
    // wait still reaps it and makes sure it is gone.
    ASSERT_EQ(::waitpid(children[0], &status, 0), children[0]);
    ASSERT_EQ(::waitpid(children[1], &status, 0), children[1]);
    // The second child must succeed whether it did the migration itself or waited for the first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "after " << delay_ms << " ms";

    ASSERT_TRUE(open_history_store(fixture.store).has_value());
    const auto& db = fixture.store.database_path;
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), "5") << delay_ms;
    // Exactly 20000 means that no row was left out or indexed twice.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM history_search"), "20000") << delay_ms;
    // Joining on rowid shows that the index points at the right entries, not just that the count
    // fits.
    EXPECT_EQ(
        scalar(db,
               "SELECT e.id FROM history_search s JOIN history_entries e ON e.rowid = s.rowid "
               "WHERE history_search MATCH '\"number 12345 \"'"),
        "h12345")
        << delay_ms;
  }
}

}  // namespace
}  // namespace torvel::history
