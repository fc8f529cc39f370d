#include <gtest/gtest.h>

#include <filesystem>

#include "history/cached_reads.h"
#include "history/recording.h"
#include "history/store.h"
#include "history_test_support.h"

namespace torvel::history {
namespace {

// The last close of the program's folds the write-ahead log back into history.db: nothing stays
// beside it, and every entry is in the file. The kept reads' read-only watch, were it the last
// connection, could not do that.
TEST(HistoryCloseAtExit, LeavesNoLogBesideTheFileAndLosesNoEntry) {
  testing::StoreFixture fixture;
  const auto wal = fixture.folder.file("history.db-wal");
  const auto shm = fixture.folder.file("history.db-shm");
  ASSERT_TRUE(record_history_entry(
      fixture.store, testing::make_entry("a", "unix-ms:1700000000000", "first words")));
  ASSERT_TRUE(query_recent_history_cached(fixture.store, 20));
  ASSERT_TRUE(record_history_entry(
      fixture.store, testing::make_entry("b", "unix-ms:1700000001000", "second words")));
  // The watch holds the file open: the writers' closes left the log.
  EXPECT_TRUE(std::filesystem::exists(wal));

  close_cached_history_reads();
  close_history_store(fixture.store);
  EXPECT_FALSE(std::filesystem::exists(wal));
  EXPECT_FALSE(std::filesystem::exists(shm));
  EXPECT_EQ(testing::scalar(fixture.store.database_path, "SELECT count(*) FROM history_entries"),
            "2");

  // Nothing to close: no file is made.
  testing::StoreFixture empty;
  close_history_store(empty.store);
  EXPECT_FALSE(std::filesystem::exists(empty.store.database_path));
}

}  // namespace
}  // namespace torvel::history
