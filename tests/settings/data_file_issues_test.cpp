#include "settings/data_file_issues.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/sqlite.h"
#include "fixtures/temp_data_folder.h"
#include "settings/app_settings.h"
#include "settings/data_paths.h"
#include "settings/settings_store.h"
#include "settings/user_data_db.h"
#include "settings/user_data_repository.h"

namespace torvel::settings {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each way a store's file can be out of use names its cause and a way out; the SQLite message is
// kept in the reason.
TEST(DataFileIssues, NameTheCauseAndWhatToDo) {
  testing::TempDataFolder folder;
  const auto db = folder.file("history.db");
  struct Case {
    std::string name;
    std::string make;  // what lies beside the file
    Error error;
    std::string reason;
    std::string advice;
  };
  const std::vector<Case> cases = {
      {"log is a folder", "history.db-wal", Error{"unable to open database file", ErrorKind::Io},
       "history.db-wal is a folder where Torvel keeps a file (unable to open database file)",
       "Move the folder " + path_to_string(folder.file("history.db-wal"))},
      {"shared memory is a folder", "history.db-shm", Error{"disk I/O error", ErrorKind::Io},
       "history.db-shm is a folder", "out of the way"},
      {"newer schema", "",
       Error{"Database schema version 99 is newer than this release supports (version 5).",
             ErrorKind::Unsupported},
       "history.db was made by a newer Torvel (Database schema version 99",
       "Use the newer Torvel again, or move " + path_to_string(db)},
      {"damaged in place", "", Error{"file is not a database", ErrorKind::Io},
       "history.db is damaged and could not be set aside (file is not a database)",
       "Move " + path_to_string(db) + " out of the way"},
      {"anything else", "", Error{"database is locked", ErrorKind::Io},
       "history.db could not be opened (database is locked)", "try again"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(folder.path());
    std::filesystem::create_directories(folder.path());
    folder.write("history.db", "");
    if (!row.make.empty()) std::filesystem::create_directories(folder.file(row.make));
    const auto issue = describe_unusable_file(DataFeature::History, db, row.error);
    EXPECT_EQ(issue.file, "history.db");
    EXPECT_EQ(issue.path, path_to_string(db));
    EXPECT_EQ(issue.kind, IssueKind::Unavailable);
    EXPECT_TRUE(contains(issue.reason, row.reason)) << issue.reason;
    EXPECT_TRUE(contains(issue.advice, row.advice)) << issue.advice;
  }
}

// What the user is told to run names the files and the user exactly: the `sudo chown` of files
// left by a run under sudo. Only a user other than root is stopped by a file's owner.
TEST(DataFileIssues, AFileOfAnotherUserGetsTheChownThatGivesItBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  testing::TempDataFolder folder;
  folder.write("Torvel/history.db", "");
  folder.write("Torvel/history.db-wal", "");
  folder.write("Torvel/history.db-shm", "");
  ::chmod(folder.file("Torvel").c_str(), 0777);
  ::chmod(folder.path().c_str(), 0777);
  const int nobody = 65534;
  ASSERT_EQ(::chown(folder.file("Torvel/history.db").c_str(), nobody, nobody), 0);
  for (const char* name : {"Torvel/history.db-wal", "Torvel/history.db-shm"})
    ::chmod(folder.file(name).c_str(), 0600);
  // A child that is the file's owner describes the files root kept.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
    const auto issue =
        describe_unusable_file(DataFeature::History, folder.file("Torvel/history.db"),
                               Error{"unable to open database file", ErrorKind::Io});
    const std::string text = issue.reason + "\n" + issue.advice;
    (void)!::write(pipe_ends[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_TRUE(contains(text, "history.db-wal is owned by another user (root)")) << text;
  const std::string wal = path_to_string(folder.file("Torvel/history.db-wal"));
  const std::string shm = path_to_string(folder.file("Torvel/history.db-shm"));
  EXPECT_TRUE(contains(text, "run `sudo chown nobody:nogroup " + wal + " " + shm + "`")) << text;
}

// settings.json or torvel.db out of use: the settings that can be read, an issue naming the file,
// and the lists torvel.db holds are never saved over by settings read without them.
TEST(SettingsDespiteUnusableFiles, KeepWhatCanBeReadAndNeverSaveOverUnreadLists) {
  testing::TempDataFolder folder;
  auto paths = resolve_data_paths();
  ASSERT_TRUE(paths);
  const auto db = user_data_db_path(data_root(*paths));
  AppSettings saved = default_app_settings();
  saved.display_name = "Ann";
  saved.phrases = {PhraseEntry{"my address", "1 Main Street"}};
  ASSERT_TRUE(persist_settings(saved));

  std::vector<DataFileIssue> issues;
  EXPECT_FALSE(load_settings_despite_unusable_files(*paths, issues)) << "nothing to blame";
  EXPECT_TRUE(issues.empty());

  // torvel.db from a newer release: the plain settings, no lists, an issue naming torvel.db.
  {
    auto connection = sqlite::Connection::open(db, 1000);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("PRAGMA user_version = 99"));
  }
  ASSERT_FALSE(load_settings(*paths));
  auto despite = load_settings_despite_unusable_files(*paths, issues);
  ASSERT_TRUE(despite);
  EXPECT_EQ(despite->display_name, "Ann");
  EXPECT_TRUE(despite->phrases.empty());
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].feature, DataFeature::UserData);
  EXPECT_EQ(issues[0].file, "torvel.db");
  EXPECT_TRUE(contains(issues[0].reason, "made by a newer Torvel")) << issues[0].reason;

  // While it stays so, a save is refused; once mended, a save of those settings keeps the phrases.
  despite->display_name = "Bea";
  EXPECT_FALSE(persist_settings(*despite));
  {
    auto connection = sqlite::Connection::open(db, 1000);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("PRAGMA user_version = 3"));
  }
  ASSERT_TRUE(persist_settings(*despite));
  auto loaded = load_settings(*paths);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->display_name, "Bea");
  ASSERT_EQ(loaded->phrases.size(), 1u);
  EXPECT_EQ(loaded->phrases[0].phrase, "my address");

  // After a load with the lists, a save's lists are the caller's again.
  loaded->phrases.clear();
  ASSERT_TRUE(persist_settings(*loaded));
  EXPECT_TRUE(load_settings(*paths)->phrases.empty());

  // settings.json that cannot be read (a folder in its place): the defaults with the lists.
  ASSERT_TRUE(persist_settings(saved));
  std::filesystem::remove(paths->settings_path);
  std::filesystem::create_directories(paths->settings_path);
  issues.clear();
  despite = load_settings_despite_unusable_files(*paths, issues);
  ASSERT_TRUE(despite);
  EXPECT_EQ(despite->display_name, "");
  EXPECT_EQ(despite->phrases.size(), 1u);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].feature, DataFeature::Settings);
  EXPECT_EQ(issues[0].file, "settings.json");
}

}  // namespace
}  // namespace torvel::settings
