// Reading a file that anyone may have put in place of a small data file: only a regular file of
// bounded size is read, and nothing at the path can make the read wait or fill the memory.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/file_io.h"
#include "fixtures/temp_data_folder.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsOnlySmallRegularFiles) {
  testing::TempDataFolder folder;
  const fs::path small = folder.file("small.json");
  ASSERT_TRUE(write_whole_file(small, "{\"pid\":1}"));
  // The limit passed below is 64 bytes and is inclusive: 64 are read, 65 are refused.
  const fs::path exact = folder.file("exact.json");
  ASSERT_TRUE(write_whole_file(exact, std::string(64, 'e')));
  const fs::path large = folder.file("large.json");
  ASSERT_TRUE(write_whole_file(large, std::string(65, 'l')));
  const fs::path empty = folder.file("empty.json");
  ASSERT_TRUE(write_whole_file(empty, ""));
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so a
  // read that waited would hang the test.
  const fs::path fifo = folder.file("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero never reaches an end, so reading through this link without a bound would not finish.
  const fs::path to_zero = folder.file("zero.json");
  fs::create_symlink("/dev/zero", to_zero);
  const fs::path to_small = folder.file("link.json");
  // The target would be accepted by its own path, so a refusal here comes from the link itself.
  fs::create_symlink(small, to_small);
  const fs::path device = "/dev/null";
  const fs::path dir = folder.file("folder.json");
  fs::create_directory(dir);

  struct Case {
    const char* name;
    fs::path path;
    std::optional<std::string> content;  // nothing: refused
    // The default for refused rows; only the missing path overrides it, with NotFound.
    ErrorKind kind = ErrorKind::InvalidInput;
  };
  const Case cases[] = {
      {"a small file", small, "{\"pid\":1}"},
      {"a file of exactly the limit", exact, std::string(64, 'e')},
      {"an empty file", empty, ""},
      {"a file past the limit", large, std::nullopt},
      {"a FIFO, with no writer", fifo, std::nullopt},
      {"a link to /dev/zero", to_zero, std::nullopt},
      {"a link to a small file", to_small, std::nullopt},
      {"a device", device, std::nullopt},
      {"a folder", dir, std::nullopt},
      {"nothing", folder.file("missing.json"), std::nullopt, ErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_regular_file(c.path, 64);
    // This tests whether content is present, not whether it is empty: the empty file holds "" and
    // must be read successfully.
    if (c.content) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, *c.content);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, c.kind);
      // Whatever the reason for the refusal, the message must name the path.
      EXPECT_NE(read.error().message.find(c.path.string()), std::string::npos)
          << read.error().message;
    }
  }
}

}  // namespace
}  // namespace torvel
