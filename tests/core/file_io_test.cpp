#include "core/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixtures/temp_data_folder.h"

namespace torvel {
namespace {

using testing::TempDataFolder;

std::size_t entries_in(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
    ++count;
  return count;
}

TEST(AtomicFile, WritesReplacesAndReadsBack) {
  TempDataFolder folder;
  const auto path = folder.file("settings.json");
  ASSERT_TRUE(write_file_atomically(path, "{\"a\":1}").has_value());
  EXPECT_EQ(read_file(path).value(), "{\"a\":1}");
  ASSERT_TRUE(write_file_atomically(path, "").has_value());
  EXPECT_EQ(read_file(path).value(), "");
  std::string big(300000, 'x');
  big[12345] = '\0';
  ASSERT_TRUE(write_file_atomically(path, big).has_value());
  EXPECT_EQ(read_file(path).value(), big);
  EXPECT_EQ(entries_in(folder.path()), 1u) << "no temporary file left behind";
}

TEST(AtomicFile, SetsTheRequestedMode) {
  TempDataFolder folder;
  const auto path = folder.file("secret.bin");
  const mode_t old_mask = ::umask(077);
  auto written = write_file_atomically(path, "x", 0640);
  ::umask(old_mask);
  ASSERT_TRUE(written.has_value());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  ASSERT_TRUE(write_file_atomically(path, "y", 0600).has_value());
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailuresNameThePathAndKeepTheOldFile) {
  TempDataFolder folder;
  // Missing folder.
  const auto missing = folder.file("absent/settings.json");
  auto result = write_file_atomically(missing, "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find(missing.string()), std::string::npos);
  EXPECT_NE(result.error().message.find("No such file or directory"), std::string::npos);

  // The target is a folder: rename fails, the temporary file is removed.
  std::filesystem::create_directory(folder.file("taken"));
  folder.write("taken/inside", "keep");
  auto over_folder = write_file_atomically(folder.file("taken"), "x");
  ASSERT_FALSE(over_folder.has_value());
  EXPECT_EQ(over_folder.error().kind, ErrorKind::Io);
  EXPECT_EQ(entries_in(folder.path()), 1u);
  EXPECT_EQ(folder.read("taken/inside"), "keep");

  // A read-only folder refuses the temporary file; the old content stays (root ignores modes).
  if (::geteuid() != 0) {
    folder.write("locked/settings.json", "old");
    std::filesystem::permissions(folder.file("locked"), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
    EXPECT_FALSE(write_file_atomically(folder.file("locked/settings.json"), "new").has_value());
    EXPECT_EQ(folder.read("locked/settings.json"), "old");
  }
}

TEST(ReadFile, TellsMissingFromOtherFailures) {
  TempDataFolder folder;
  auto missing = read_file(folder.file("nothing.json"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  EXPECT_NE(missing.error().message.find("nothing.json"), std::string::npos);

  auto directory = read_file(folder.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().kind, ErrorKind::Io);
  EXPECT_NE(directory.error().message.find("Is a directory"), std::string::npos);
}

}  // namespace
}  // namespace torvel
