// The record of lent key codes: the user's alone, gone once nothing is lent, and given back only
// for a process that no longer runs and only on the display it names.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "fixtures/temp_data_folder.h"
#include "platform/input_synth.h"
#include "platform/lent_key_record.h"

namespace torvel::platform {
namespace {

TEST(LentKeyRecord, IsWrittenForTheUserAloneAndRemovedOnceNothingIsLent) {
  torvel::testing::TempDataFolder folder;
  const auto path = folder.file("Torvel/lent-keys.json");
  const LentKeyRecord record{4242, ":7", {{201, {}}, {202, {0x61, 0x41}}}};
  ASSERT_TRUE(write_lent_key_record(path, record));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto read = read_lent_key_record(path);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, record);

  ASSERT_TRUE(write_lent_key_record(path, LentKeyRecord{4242, ":7", {}}));
  EXPECT_FALSE(std::filesystem::exists(path));
  read = read_lent_key_record(path);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, std::nullopt);
}

// A process that ended but was not yet waited for counts as ended: a typing program killed by
// its parent is given back for before the parent has reaped it.
TEST(LentKeyRecord, AProcessThatEndedDoesNotRun) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Ended, not yet waited for.
  for (int i = 0; i < 200 && process_running(static_cast<std::uint32_t>(child)); ++i)
    ::usleep(10000);
  EXPECT_FALSE(process_running(static_cast<std::uint32_t>(child)));
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(process_running(static_cast<std::uint32_t>(child)));
  EXPECT_TRUE(process_running(static_cast<std::uint32_t>(::getpid())));
  EXPECT_FALSE(process_running(0));
}

// What give_back_lent_keys leaves alone: the record of a process that still runs (it gives back
// its own), and a record of another display; both stay for later.
TEST(LentKeyRecord, ARunningProcessOrAnotherDisplayKeepsItsRecord) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display";
  torvel::testing::TempDataFolder folder;
  const auto path = folder.file("Torvel/lent-keys.json");
  struct Case {
    const char* name;
    LentKeyRecord record;
  };
  const Case cases[] = {
      {"a running process", {static_cast<std::uint32_t>(::getppid()), display, {{201, {}}}}},
      {"another display", {999999999u, ":4093", {{201, {}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_lent_key_record(path, c.record));
    auto given = give_back_lent_keys(path);
    ASSERT_TRUE(given) << given.error().message;
    EXPECT_EQ(*given, 0);
    auto kept = read_lent_key_record(path);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(*kept, c.record);
  }
}

}  // namespace
}  // namespace torvel::platform
