#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/sqlite.h"
#include "fixtures/child_processes.h"
#include "fixtures/temp_data_folder.h"

namespace torvel::sqlite {
namespace {

// A database path that names something other than a file fails at once, never waiting on a
// FIFO nor reading a device as a database; a missing file is made and a real one opens. Opened
// in a child, so that an open that waits ends in a failure rather than a test that never ends.
TEST(DatabaseOpen, OpensOnlyARegularFile) {
  testing::TempDataFolder folder;
  struct Case {
    const char* shape;
    std::function<void(const std::filesystem::path&)> make;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const auto&) {}, true},
      {"a FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
      {"a link to a device",
       [](const auto& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const auto path = folder.file("history.db");
    std::filesystem::remove_all(path);
    ASSERT_NO_FATAL_FAILURE(c.make(path));
    const auto ended = torvel::testing::run_in_child_processes(
        {[&] {
          const std::string refused = "unable to open database file: not a regular file";
          auto opened = Connection::open(path, 100);
          if (c.opens) return opened && opened->execute("CREATE TABLE t (x)") ? 0 : 1;
          if (opened || opened.error().message != refused) return 2;
          auto read_only = Connection::open_read_only(path, 100);
          return !read_only && read_only.error().message == refused ? 0 : 3;
        }},
        std::chrono::seconds(20));
    EXPECT_EQ(ended, std::vector<int>{0});
  }
}

}  // namespace
}  // namespace torvel::sqlite
