#include "app/damaged_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "core/file_io.h"
#include "core/sqlite.h"
#include "fixtures/temp_data_folder.h"
#include "history/queries.h"
#include "history/recording.h"
#include "history/start_check.h"
#include "history/store.h"
#include "settings/data_file_issues.h"
#include "settings/data_paths.h"
#include "shell/fake/fake_app.h"

namespace torvel::app {
namespace {

std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[entry.path().filename().string()] = read_file(entry.path()).value_or("");
  }
  return files;
}

std::string sound_database(const std::filesystem::path& path) {
  auto db = sqlite::Connection::open(path, 1000);
  EXPECT_TRUE(db);
  EXPECT_TRUE(
      db->execute("CREATE TABLE entries (id TEXT, text TEXT);"
                  "INSERT INTO entries VALUES ('a', 'hello');"));
  for (int i = 0; i < 200; ++i)
    EXPECT_TRUE(db->execute("INSERT INTO entries VALUES ('b', printf('%.2000c', 'x'));"));
  db->close();
  return read_file(path).value_or("");
}

// Each file a start cannot do without, damaged in turn: set aside with its bytes under
// "<name>.damaged-<stamp>", its journal with it, and nothing else touched. An empty database is a
// new one, not a damaged one.
TEST(DamagedDataFiles, AreSetAsideWithTheirBytesAndNothingElse) {
  testing::TempDataFolder folder;
  auto paths = settings::resolve_data_paths();
  ASSERT_TRUE(paths);
  const auto root = settings::data_root(*paths);
  std::filesystem::create_directories(root);
  const std::string database = sound_database(root / "template.db");
  std::filesystem::remove(root / "template.db");
  const std::string random("\x93\xff\x00{\x12[\"\xc3\x01\x02SQLite format 3\x00\xfe", 26);
  struct Case {
    std::string name;
    std::string file;
    std::string content;
    bool set_aside;
  };
  const std::vector<Case> cases = {
      {"settings empty", "settings.json", "", true},
      {"settings truncated", "settings.json", R"({"DisplayName": "An)", true},
      {"settings random", "settings.json", random, true},
      {"settings wrong type", "settings.json", R"({"DisplayName": 5})", true},
      {"settings wrong nested type", "settings.json", R"({"Hotkey": {"Ctrl": "yes"}})", true},
      {"settings sound", "settings.json", R"({"DisplayName": "Ann"})", false},
      {"user data random", "torvel.db", random, true},
      {"user data truncated", "torvel.db", database.substr(0, database.size() / 2), true},
      {"user data header only", "torvel.db", database.substr(0, 100), true},
      {"user data empty", "torvel.db", "", false},
      {"user data sound", "torvel.db", database, false},
      {"history random", "history.db", random, true},
      {"history truncated", "history.db", database.substr(0, database.size() / 2), true},
      {"history sound", "history.db", database, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    write_whole_file(root / "settings.json", R"({"DisplayName": "Ann"})", 0600);
    write_whole_file(root / "torvel.db", database, 0600);
    write_whole_file(root / "history.db", database, 0600);
    write_whole_file(root / "muted-audio-streams.json", "[]", 0600);
    write_whole_file(root / row.file, row.content, 0600);
    if (row.set_aside && row.file.ends_with(".db"))
      write_whole_file(root / (row.file + "-wal"), "log", 0600);
    const auto before = files_in(root);

    const auto found = set_aside_damaged_data_files(*paths);
    const auto after = files_in(root);
    if (!row.set_aside) {
      EXPECT_TRUE(found.empty()) << damaged_files_notice(found);
      EXPECT_TRUE(after == before);
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, row.file);
    EXPECT_TRUE(found[0].failure.empty()) << found[0].failure;
    EXPECT_FALSE(found[0].reason.empty());
    const std::string kept = found[0].kept_as.filename().string();
    EXPECT_TRUE(kept.starts_with(row.file + ".damaged-")) << kept;
    EXPECT_EQ(after.count(row.file), 0u);
    EXPECT_EQ(after.at(kept), row.content);
    // A log left beside the new file would be read into it (SQLite may have dropped it already).
    EXPECT_EQ(after.count(row.file + "-wal"), 0u);
    for (const auto& [name, bytes] : before) {
      if (name.starts_with(row.file)) continue;
      EXPECT_EQ(after.count(name), 1u) << name;
      EXPECT_EQ(after.count(name) ? after.at(name) : "", bytes) << name;
    }
    const std::string notice = damaged_files_notice(found);
    EXPECT_NE(notice.find(row.file + " was damaged ("), std::string::npos) << notice;
    EXPECT_NE(notice.find("It is kept as " + settings::path_to_string(found[0].kept_as)),
              std::string::npos)
        << notice;
  }
}

// A file that is only out of reach now is no damaged file: it stays where it is.
TEST(DamagedDataFiles, AFileOutOfReachIsLeftAlone) {
  testing::TempDataFolder folder;
  auto paths = settings::resolve_data_paths();
  ASSERT_TRUE(paths);
  const auto root = settings::data_root(*paths);
  std::filesystem::create_directories(root / "settings.json");  // a folder: unreadable as a file
  EXPECT_TRUE(set_aside_damaged_data_files(*paths).empty());
  EXPECT_TRUE(std::filesystem::is_directory(root / "settings.json"));
}

// The kept copy never replaces an earlier one.
TEST(DamagedDataFiles, ASecondDamagedCopyGetsANameOfItsOwn) {
  testing::TempDataFolder folder;
  folder.write("record.json", "first");
  auto first = set_aside_damaged_file(folder.file("record.json"));
  ASSERT_TRUE(first);
  folder.write("record.json", "second");
  auto second = set_aside_damaged_file(folder.file("record.json"));
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read_file(*first).value_or(""), "first");
  EXPECT_EQ(read_file(*second).value_or(""), "second");
  EXPECT_FALSE(set_aside_damaged_file(folder.file("missing.json")));
}

history::HistoryEntry entry(const std::string& id) {
  return history::HistoryEntry{.id = id,
                               .timestamp_utc = "unix-ms:1700000000000",
                               .process_name = "mousepad",
                               .text = "hello " + id};
}

std::vector<std::string> recorded_ids(const history::HistoryStore& store) {
  std::vector<std::string> ids;
  auto entries = history::query_history(store, 100, std::nullopt, std::nullopt);
  EXPECT_TRUE(entries) << entries.error().message;
  if (entries) {
    for (const auto& row : *entries)
      ids.push_back(row.id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The data folder of a user with a history of one entry, in the journal mode in which a
// connection's exclusive lock keeps every reader out.
struct StartFolder {
  StartFolder() {
    paths = settings::resolve_data_paths().value();
    root = settings::data_root(paths);
    store = history::history_store_for_path(paths.history_path);
    EXPECT_TRUE(history::record_history_entry(store, entry("old")));
    auto connection = sqlite::Connection::open(store.database_path, 1000);
    EXPECT_TRUE(connection && connection->execute("PRAGMA journal_mode = DELETE"));
  }
  // Starts while another connection holds history.db locked; the lock is returned.
  sqlite::Connection start_with_history_locked() {
    auto lock = sqlite::Connection::open(store.database_path, 1000);
    EXPECT_TRUE(lock && lock->execute("BEGIN EXCLUSIVE"));
    set_aside_damaged_data_files_at_start(app);
    return lock ? std::move(*lock) : sqlite::Connection();
  }

  testing::TempDataFolder folder;
  settings::TorvelDataPaths paths;
  std::filesystem::path root;
  history::HistoryStore store;
  shell::FakeApp app;
};

// The start's step returns while history.db is still locked by another connection: it has not
// read the history on the way to the hotkey. The check waits beside it, and so does a dictation
// recorded meanwhile, which lands in the file once it is found sound.
TEST(DamagedDataFilesAtStart, ASoundHistoryIsNotReadOnTheWayToTheHotkey) {
  StartFolder start;
  auto lock = start.start_with_history_locked();
  EXPECT_TRUE(history::history_check_running());
  std::thread recording(
      [&] { EXPECT_TRUE(history::record_history_entry(start.store, entry("new"))); });
  EXPECT_TRUE(lock.execute("ROLLBACK"));
  lock.close();

  EXPECT_TRUE(history::wait_for_history_check());
  recording.join();
  EXPECT_EQ(recorded_ids(start.store), (std::vector<std::string>{"new", "old"}));
  EXPECT_TRUE(std::filesystem::exists(start.store.database_path));
  EXPECT_TRUE(start.app.fake_notifier.shown.empty());
}

// A damaged history is set aside before anything opens it, though the start did not wait for the
// check: a dictation recorded at once goes into a new history.db. One notice tells of it and of a
// damaged settings.json, which the start set aside before it went on.
TEST(DamagedDataFilesAtStart, ADamagedHistoryIsSetAsideBeforeItsFirstUse) {
  StartFolder start;
  const std::string random("\x93\xff\x00{\x12[\"\xc3\x01\x02SQLite format 3\x00\xfe", 26);
  write_whole_file(start.store.database_path, random, 0600);
  write_whole_file(start.paths.settings_path, "{", 0600);

  set_aside_damaged_data_files_at_start(start.app);
  ASSERT_TRUE(history::record_history_entry(start.store, entry("new")));
  EXPECT_EQ(recorded_ids(start.store), std::vector<std::string>{"new"});

  std::vector<std::string> kept;
  for (const auto& [name, bytes] : files_in(start.root)) {
    if (name.starts_with("history.db.damaged-")) {
      EXPECT_EQ(bytes, random);
      kept.push_back(name);
    }
  }
  EXPECT_EQ(kept.size(), 1u);
  std::vector<std::string> noticed;
  for (const auto& notice : settings::set_aside_files())
    noticed.push_back(notice.file);
  EXPECT_EQ(noticed, (std::vector<std::string>{"settings.json", "history.db"}));
  ASSERT_EQ(start.app.fake_notifier.shown.size(), 1u);
  const std::string& body = start.app.fake_notifier.shown[0].second;
  EXPECT_NE(body.find("settings.json was damaged"), std::string::npos) << body;
  EXPECT_NE(body.find("history.db was damaged"), std::string::npos) << body;
}

// Quitting does not wait for a check that waits for a lock: it stops, nothing is set aside, and
// nothing opens the unchecked file afterwards. (Last: a stopped check stays stopped.)
TEST(DamagedDataFilesAtStart, QuittingStopsACheckThatWaits) {
  StartFolder start;
  auto lock = start.start_with_history_locked();
  ASSERT_TRUE(history::history_check_running());

  const auto asked = std::chrono::steady_clock::now();
  history::stop_history_check();
  // Well within the wait for the lock (5 s), which a check that heard nothing would sit out.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  EXPECT_FALSE(history::history_check_running());
  EXPECT_FALSE(history::wait_for_history_check());
  EXPECT_FALSE(history::record_history_entry(start.store, entry("late")));
  lock.close();
  EXPECT_TRUE(std::filesystem::exists(start.store.database_path));
  EXPECT_TRUE(start.app.fake_notifier.shown.empty());
}

}  // namespace
}  // namespace torvel::app
