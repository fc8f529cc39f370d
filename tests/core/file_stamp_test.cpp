// The change checks behind the kept settings and history: every way a writer can change a file or
// a database shows; reading shows nothing.

#include "core/file_stamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "core/file_io.h"
#include "core/sqlite.h"
#include "core/sqlite_watch.h"
#include "fixtures/temp_data_folder.h"

namespace torvel {
namespace {

using testing::TempDataFolder;

// Waits (bounded) until the coarse clock that file times come from has passed `time_ns`, so that
// a write from now on is bound to give another modification time.
void wait_for_clock_past(std::int64_t time_ns) {
  // The deadline runs on the steady clock, so an adjustment of the real-time clock being polled
  // can neither shorten nor stretch the ten seconds.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Seconds and nanoseconds become one count: 5 s and 20 ns give 5'000'000'020. The comparison
    // is strict because a write at an equal time could still get the same stamp.
    if (static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec > time_ns) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Ends only this helper; the calling test is marked failed but runs on.
  FAIL() << "the clock did not move";
}

TEST(FileWatch, EveryWayOfChangingTheFileShows) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. They return void, as
    // the ASSERT macros inside them require.
    void (*change)(const std::filesystem::path&);
  };
  const Case cases[] = {
      {"replaced by rename with the same bytes",
       [](const std::filesystem::path& path) {
         // The bytes are the ones already there, so comparing contents would miss this change.
         ASSERT_TRUE(write_file_atomically(path, "{\"a\":1}").has_value());
       }},
      {"written in place with as many bytes",
       [](const std::filesystem::path& path) {
         // Seven bytes replace seven bytes in the same file, so the size gives nothing away and
         // the times have to.
         ASSERT_TRUE(write_whole_file(path, "{\"a\":2}").has_value());
       }},
      {"written in place, shorter",
       [](const std::filesystem::path& path) {
         ASSERT_TRUE(write_whole_file(path, "{}").has_value());
       }},
      {"removed", [](const std::filesystem::path& path) { std::filesystem::remove(path); }},
      {"mode changed",
       [](const std::filesystem::path& path) {
         // A mode change leaves both the contents and the modification time alone; on POSIX only
         // the inode's change time moves.
         std::filesystem::permissions(path, std::filesystem::perms::owner_read);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so a removed or read-only file never reaches the next one.
    TempDataFolder folder;
    const auto path = folder.file("settings.json");
    ASSERT_TRUE(write_file_atomically(path, "{\"a\":1}").has_value());
    // With a step of 0 a file written a moment ago can count as unchanged. The default step would
    // report it as changed straight away, and the check after the read would fail.
    auto watch = FileWatch::begin(path, 0);
    ASSERT_TRUE(watch.has_value()) << watch.error().message;
    ASSERT_TRUE(read_file(path).has_value());
    EXPECT_TRUE(watch->unchanged()) << "reading changes nothing";
    // Without this wait the change could fall in the same clock tick as the first write and leave
    // equal times, which would make the same-size case pass or fail by chance.
    wait_for_clock_past(watch->stamp().changed_ns);
    c.change(path);
    EXPECT_FALSE(watch->unchanged());
  }
}

TEST(FileWatch, NothingThereStaysSoUntilAFileAppears) {
  TempDataFolder folder;
  const auto path = folder.file("settings.json");
  // The default step does no harm here: a missing file has no age, so the watch can answer
  // unchanged at once.
  auto watch = FileWatch::begin(path);
  ASSERT_TRUE(watch.has_value()) << watch.error().message;
  EXPECT_FALSE(watch->stamp().exists);
  EXPECT_TRUE(watch->unchanged());
  EXPECT_FALSE(std::filesystem::exists(path)) << "the watch creates nothing";
  // Even an empty file counts, since it is the appearance that matters and not the size.
  ASSERT_TRUE(write_file_atomically(path, "").has_value());
  EXPECT_FALSE(watch->unchanged());
}

TEST(FileWatch, AFileYoungerThanTheTimeStepIsNotTrusted) {
  TempDataFolder folder;
  const auto path = folder.file("settings.json");
  ASSERT_TRUE(write_file_atomically(path, "{}").has_value());
  auto young = FileWatch::begin(path);
  ASSERT_TRUE(young.has_value());
  // Nothing has touched the file since the watch began. The answer is still "changed", because
  // another write within the same time step could leave an identical stamp.
  EXPECT_FALSE(young->unchanged());
  EXPECT_FALSE(stamp_is_settled(young->stamp()));
  EXPECT_TRUE(stamp_is_settled(young->stamp(), -kFileTimeStepNs)) << "a step it is well past";
  EXPECT_FALSE(FileWatch().unchanged()) << "a watch never begun";
}

// A database with one table, written through its own connection.
class WatchedDatabase {
 public:
  explicit WatchedDatabase(std::filesystem::path path) : path_(std::move(path)) {
    // Opens the member, as the parameter has already been moved from. ASSERT macros cannot be used
    // in a constructor, hence the EXPECTs.
    auto opened = sqlite::Connection::open(path_, 5000);
    EXPECT_TRUE(opened.has_value());
    if (opened) writer_ = std::move(*opened);
    EXPECT_TRUE(writer_.execute("CREATE TABLE IF NOT EXISTS t (x INTEGER)").has_value());
  }
  sqlite::Connection& writer() { return writer_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  sqlite::Connection writer_;
};

TEST(DatabaseWatch, EveryCommitOfAnotherConnectionMovesTheVersionAndReadsDoNot) {
  TempDataFolder folder;
  WatchedDatabase database(folder.file("history.db"));
  auto watch = sqlite::DatabaseWatch::open(database.path(), 5000);
  ASSERT_TRUE(watch.has_value()) << watch.error().message;
  auto first = watch->version();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // Asking must not move the version by itself, or the comparisons below would prove nothing.
  EXPECT_EQ(watch->version().value(), *first);

  auto reader = sqlite::Connection::open(database.path(), 5000);
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(reader->execute("SELECT count(*) FROM t").has_value());
  EXPECT_EQ(watch->version().value(), *first) << "a read is no change";

  // Traced through, the table holds 1, then 2; the transaction adds a second 2 and deletes both
  // rows, leaving it empty. The last entry touches no row at all, only a number in the database
  // header.
  const char* commits[] = {
      "INSERT INTO t VALUES (1)",
      "UPDATE t SET x = x + 1",
      "BEGIN IMMEDIATE; INSERT INTO t VALUES (2); DELETE FROM t WHERE x = 2; COMMIT",
      "PRAGMA user_version = 7",
  };
  // Each version is compared with the one just before it, so every commit has to move it, not just
  // the first.
  auto previous = *first;
  for (const char* sql : commits) {
    SCOPED_TRACE(sql);
    ASSERT_TRUE(database.writer().execute(sql).has_value());
    auto now = watch->version();
    ASSERT_TRUE(now.has_value()) << now.error().message;
    EXPECT_NE(*now, previous);
    EXPECT_EQ(watch->version().value(), *now) << "and stays put until the next commit";
    previous = *now;
  }
  ASSERT_TRUE(database.writer().execute("BEGIN; INSERT INTO t VALUES (3); ROLLBACK").has_value());
  EXPECT_EQ(watch->version().value(), previous) << "a rolled-back write is no change";
}

TEST(DatabaseWatch, ADatabasePutInItsPlaceIsAnError) {
  TempDataFolder folder;
  const auto path = folder.file("history.db");
  { WatchedDatabase database(path); }
  auto watch = sqlite::DatabaseWatch::open(path, 5000);
  ASSERT_TRUE(watch.has_value());
  ASSERT_TRUE(watch->version().has_value());
  // On POSIX a handle that is already open keeps working on a deleted file, so the error has to
  // come from looking at the path again.
  std::filesystem::remove(path);
  EXPECT_FALSE(watch->version().has_value()) << "gone";
  { WatchedDatabase database(path); }
  // The new database has the same path and the same table, yet the old watch does not move over to
  // it; only a newly opened watch gives versions again.
  EXPECT_FALSE(watch->version().has_value()) << "another file";
  auto again = sqlite::DatabaseWatch::open(path, 5000);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->version().has_value());
}

// A missing database is an ordinary version that can be compared, not an error. The error comes
// once a file appears, because a watch opened on nothing does not take it up.
TEST(DatabaseWatch, NoDatabaseUntilOneAppears) {
  TempDataFolder folder;
  const auto path = folder.file("torvel.db");
  auto watch = sqlite::DatabaseWatch::open(path, 5000);
  ASSERT_TRUE(watch.has_value()) << watch.error().message;
  auto none = watch->version();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->file.exists);
  EXPECT_EQ(watch->version().value(), *none);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the watch creates nothing";
  { WatchedDatabase database(path); }
  EXPECT_FALSE(watch->version().has_value());
}

}  // namespace
}  // namespace torvel
