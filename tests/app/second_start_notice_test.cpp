/*
 * Checks the line shown when a second start is handed to a running instance. The text depends on
 * two folders, the running instance's and this start's own, and names the second one just where it
 * is a different place on disk.
 */
#include "app/second_start_notice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fixtures/temp_data_folder.h"

namespace torvel::app {
namespace {

// One folder by two names is one folder; only a folder that really differs is named as this
// start's own.
TEST(SecondStartNotice, NamesTheRunningDataFolderAndOursWhereTheyDiffer) {
  testing::TempDataFolder folder;
  const auto running = folder.file("Torvel");
  std::filesystem::create_directories(running);
  // The link gives the running folder a second path, so comparing the path strings alone would
  // wrongly report two folders.
  std::filesystem::create_directory_symlink(running, folder.file("link"));
  const std::string handed = "Torvel is already running with the data folder " + running.string() +
                             "; this start was handed over to it";
  struct Case {
    const char* name;
    // No value stands for an instance that does not tell its folder; the notice then names neither
    // folder, even though own is set.
    std::optional<std::filesystem::path> running;
    std::filesystem::path own;
    std::string line;
  };
  const Case cases[] = {
      {"the same folder", running, running, handed + "."},
      {"the same folder through a link", running, folder.file("link"), handed + "."},
      {"with a trailing slash", running, running.string() + "/", handed + "."},
      {"without a folder of its own", running, "", handed + "."},
      {"another folder", running, folder.file("other/Torvel"),
       handed + ", so its own data folder " + folder.file("other/Torvel").string() +
           " is not in use."},
      {"an instance that tells none", std::nullopt, running,
       "Torvel is already running; this start was handed over to it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(second_start_notice(c.running, c.own), c.line);
  }
}

}  // namespace
}  // namespace torvel::app
