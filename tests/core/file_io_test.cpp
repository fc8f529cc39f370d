/*
 * Checks writing, replacing, reading and opening files in a real temporary folder. Atomic writes
 * are judged by the content and mode they leave, by what survives a failure, and by the number of
 * folder entries, which gives away a forgotten temporary file. The other functions are offered
 * links, FIFOs, devices and folders where a regular file is expected. Calls that could block on
 * these run in a child process with a time limit, whose exit code tells which check failed.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/child_processes.h"
#include "fixtures/temp_data_folder.h"

namespace torvel {
namespace {

using testing::TempDataFolder;

// Counts direct entries only, hidden files included, and does not go into subfolders.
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
  // Replacing content with nothing must leave an empty file that reads back as a success, not as a
  // missing one.
  ASSERT_TRUE(write_file_atomically(path, "").has_value());
  EXPECT_EQ(read_file(path).value(), "");
  std::string big(300000, 'x');
  // A zero byte in the middle shows that content is handled by its length and not as a C string.
  big[12345] = '\0';
  ASSERT_TRUE(write_file_atomically(path, big).has_value());
  EXPECT_EQ(read_file(path).value(), big);
  EXPECT_EQ(entries_in(folder.path()), 1u) << "no temporary file left behind";
}

TEST(AtomicFile, SetsTheRequestedMode) {
  TempDataFolder folder;
  const auto path = folder.file("secret.bin");
  // This mask would cut 0640 down to 0600 if the mode were only given when creating the file, so
  // the check below shows that it is set explicitly. The mask belongs to the whole process and is
  // restored before any assertion can leave the test.
  const mode_t old_mask = ::umask(077);
  auto written = write_file_atomically(path, "x", 0640);
  ::umask(old_mask);
  ASSERT_TRUE(written.has_value());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // The replacement takes the mode asked for now and does not inherit 0640 from the file it
  // replaces.
  ASSERT_TRUE(write_file_atomically(path, "y", 0600).has_value());
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailuresNameThePathAndKeepTheOldFile) {
  TempDataFolder folder;
  // Missing folder.
  const auto missing = folder.file("absent/settings.json");
  // The missing parent folder is an error and is not created on the way.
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
  // Just "taken" is left, so the earlier write into the absent folder left nothing behind either.
  EXPECT_EQ(entries_in(folder.path()), 1u);
  EXPECT_EQ(folder.read("taken/inside"), "keep");

  // A read-only folder refuses the temporary file; the old content stays (root ignores modes).
  if (::geteuid() != 0) {
    folder.write("locked/settings.json", "old");
    // Without write permission no entry can be created in the folder, while settings.json itself
    // stays writable. Writing in place would therefore succeed, and the refusal shows that the new
    // content goes through a separate file.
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
  // The path exists, so this must not be reported as NotFound, which would make it look like a
  // file that was never written.
  EXPECT_EQ(directory.error().kind, ErrorKind::Io);
  EXPECT_NE(directory.error().message.find("Is a directory"), std::string::npos);
}

// A data file is read only when it is a regular file of bounded size: nothing put in its place
// (a FIFO no one writes to, a device without end) holds up or exhausts the reader. Read in a
// child, so that a read that waits ends in a failure rather than a test that never ends.
TEST(ReadFile, ReadsOnlyARegularFileWithinItsBound) {
  TempDataFolder folder;
  struct Case {
    const char* shape;
    std::function<void(const std::filesystem::path&)> make;
    std::size_t max_bytes;
    std::string content;  // when read
    // Left empty when the read should succeed. The child uses this to choose which outcome to
    // check.
    std::string error;    // when refused
    ErrorKind kind = ErrorKind::Io;
  };
  const auto write = [&](std::string bytes) {
    // The bytes are captured by value because the returned function runs long after this call has
    // ended.
    return [&folder, bytes](const std::filesystem::path& path) {
      folder.write(path.filename(), bytes);
    };
  };
  const auto link_to = [](const char* target) {
    return [target](const std::filesystem::path& path) {
      ASSERT_EQ(::symlink(target, path.c_str()), 0);
    };
  };
  // The bound is inclusive: five bytes pass a limit of 5 and six are refused, and an empty file
  // passes even a limit of 0.
  const std::vector<Case> cases = {
      {"a file", write("{\"a\":1}"), kWholeFileLimit, "{\"a\":1}", ""},
      {"a file at its bound", write("12345"), 5, "12345", ""},
      {"a file past its bound", write("123456"), 5, "", "larger than 5 bytes",
       ErrorKind::InvalidInput},
      {"an empty file", write(""), 0, "", ""},
      {"a symlink to a file",
       [&](const std::filesystem::path& path) {
         // Links are followed and what they lead to is judged, so this one is read while the links
         // to devices below are refused.
         folder.write("target", "through a link");
         ASSERT_EQ(::symlink(folder.file("target").c_str(), path.c_str()), 0);
       },
       kWholeFileLimit, "through a link", ""},
      {"a FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       kWholeFileLimit, "", "not a regular file"},
      {"a symlink to an endless device", link_to("/dev/zero"), kWholeFileLimit, "",
       "not a regular file"},
      {"a symlink to a terminal", link_to("/dev/tty"), kWholeFileLimit, "", "not a regular file"},
      {"a folder", [](const auto& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
       kWholeFileLimit, "", "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const auto path = folder.file("settings.json");
    // Each case reuses the same path, which may still hold a FIFO or a folder from the one before.
    // For a symlink this removes the link and leaves its target alone.
    std::filesystem::remove_all(path);
    // A failed ASSERT inside the maker returns from that lambda only, so this wrapper is needed to
    // stop the test as well.
    ASSERT_NO_FATAL_FAILURE(c.make(path));
    const auto ended = testing::run_in_child_processes(
        {[&] {
          auto read = read_whole_file(path, c.max_bytes);
          if (c.error.empty()) return read && *read == c.content ? 0 : 1;
          // The child ends with 0 when the case holds, 1 for a wrong read and 2 for a missing or
          // wrong refusal.
          return !read && read.error().message == c.error && read.error().kind == c.kind ? 0 : 2;
        }},
        std::chrono::seconds(20));
    EXPECT_EQ(ended, std::vector<int>{0});
  }
  // The sentence names the path.
  auto refused = read_file(folder.file("settings.json"), 1);
  // Depends on the last case above having left a folder at this path. read_file puts "Unable to
  // read", the path and a colon in front of the bare reason that read_whole_file gives.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unable to read " + folder.file("settings.json").string() +
                                         ": Is a directory (os error 21)");
}

// Written in a child, so that an open waiting on the FIFO ends in a failure rather than a test
// that never ends.
TEST(WriteWholeFile, WritesOnlyARegularFile) {
  TempDataFolder folder;
  ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(folder.file("folder").c_str(), 0700), 0);
  // Opening a FIFO for writing normally waits until a reader appears, and there is none here. The
  // codes 1, 2 and 3 stand for the FIFO, the folder and the new file.
  const auto ended = testing::run_in_child_processes(
      {[&] {
        auto into_fifo = write_whole_file(folder.file("fifo"), "x");
        if (into_fifo || into_fifo.error().message != kNotARegularFile) return 1;
        auto into_folder = write_whole_file(folder.file("folder"), "x");
        if (into_folder || into_folder.error().message != os_error_text(EISDIR)) return 2;
        return write_whole_file(folder.file("new"), "bytes", 0600) ? 0 : 3;
      }},
      std::chrono::seconds(20));
  EXPECT_EQ(ended, std::vector<int>{0});
  EXPECT_EQ(folder.read("new"), "bytes");
}

TEST(OpenRegularFile, RefusesASymlinkWhenAskedNeverToFollowOne) {
  TempDataFolder folder;
  folder.write("target", "kept");
  ASSERT_EQ(::symlink(folder.file("target").c_str(), folder.file("link").c_str()), 0);
  // Covers reading and appending. O_CREAT must not change the outcome: the link is refused with
  // ELOOP instead of a file being created or opened through it.
  for (const int flags : {O_RDONLY | O_NOFOLLOW, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW}) {
    auto opened = open_regular_file(folder.file("link"), flags);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, os_error_text(ELOOP));
  }
  // A file it creates, and one it finds.
  for (const char* name : {"new.log", "target"}) {
    auto opened = open_regular_file(folder.file(name), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW);
    ASSERT_TRUE(opened) << opened.error().message;
    // The caller must get an ordinary blocking descriptor. With O_NONBLOCK left on, later reads or
    // writes could fail with EAGAIN where they are expected to wait.
    EXPECT_EQ(::fcntl(*opened, F_GETFL) & O_NONBLOCK, 0) << name;
    ASSERT_TRUE(write_all(*opened, "+"));
    ::close(*opened);
  }
  // The old text is kept and one "+" added, so opening did not truncate the file and the refused
  // attempts through the link wrote nothing.
  EXPECT_EQ(folder.read("target"), "kept+");
  EXPECT_EQ(folder.read("new.log"), "+");
}

// What was written is flushed and the descriptor closed; a device that cannot flush is no
// failure, a descriptor that is not open is.
TEST(SyncAndClose, FlushesClosesAndTellsRealFailures) {
  TempDataFolder folder;
  const int file = ::open(folder.file("part").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_TRUE(write_all(file, "data"));
  EXPECT_TRUE(sync_and_close(file));
  // Checked before anything else is opened, since the system gives the lowest free number to the
  // next file and this one could then look open again.
  EXPECT_EQ(::fcntl(file, F_GETFD), -1) << "closed";
  EXPECT_EQ(folder.read("part"), "data");

  const int device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(device, 0);
  EXPECT_TRUE(sync_and_close(device));

  auto closed = sync_and_close(-1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, os_error_text(EBADF));
}

}  // namespace
}  // namespace torvel
