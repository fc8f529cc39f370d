#include "core/log.h"

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"

namespace torvel {
namespace {

using testing::TempDataFolder;

// Every test that installs a sink removes it again so other tests see the default (off).
class LogFileTest : public ::testing::Test {
 protected:
  void TearDown() override { uninstall_log_sink(); }
  TempDataFolder folder_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(LogLine, FormatsDateTimeTargetAndLevelInUtc) {
  // 2025-03-04 08:15:02.999 UTC
  const std::int64_t ms = 1741076102999;
  EXPECT_EQ(format_log_line(ms, LogLevel::Info, kDiagnosticsTarget, "hotkey activated"),
            "[2025-03-04][08:15:02][torvel_shell_lib::diagnostics][INFO] hotkey activated\n");
  struct Case {
    LogLevel level;
    const char* name;
  };
  for (const Case& c :
       {Case{LogLevel::Error, "ERROR"}, Case{LogLevel::Warn, "WARN"}, Case{LogLevel::Info, "INFO"},
        Case{LogLevel::Debug, "DEBUG"}, Case{LogLevel::Trace, "TRACE"}}) {
    EXPECT_EQ(format_log_line(0, c.level, "t", "m"),
              std::string("[1970-01-01][00:00:00][t][") + c.name + "] m\n");
  }
}

TEST(LogLine, KeepsEveryRecordOnOneLine) {
  EXPECT_EQ(format_log_line(0, LogLevel::Info, "t", "a\nb\r\nc"),
            "[1970-01-01][00:00:00][t][INFO] a\\nb\\r\\nc\n");
}

TEST(TextFingerprint, GivesLengthAndShortHashOnly) {
  // SHA-256("hello world") = b94d27b9...
  EXPECT_EQ(text_fingerprint("hello world"), "len=11 hash=b94d27b9");
  EXPECT_EQ(text_fingerprint(""), "len=0 hash=e3b0c442");
}

TEST(LogSink, DiscardsRecordsBeforeInstallation) {
  uninstall_log_sink();
  EXPECT_FALSE(log_enabled(LogLevel::Error, kDiagnosticsTarget));
  log_diagnostic_info("nobody hears this");  // must not crash or create anything
}

TEST_F(LogFileTest, WritesInfoAndAboveWithMigrationsFromWarnUp) {
  const auto path = folder_.file("Torvel/logs/torvel.log");
  ASSERT_TRUE(install_log_file(path).has_value());
  log_diagnostic_info("hotkey activated");
  log_record(LogLevel::Debug, kDiagnosticsTarget, "debug hidden");
  log_record(LogLevel::Error, "torvel_shell_lib", "shell runtime exited with error: boom");
  log_record(LogLevel::Info, kMigrationsTarget, "migration info hidden");
  log_record(LogLevel::Info, std::string(kMigrationsTarget) + "::history", "child info hidden");
  log_record(LogLevel::Warn, kMigrationsTarget, "migration warning");
  log_record(LogLevel::Info, std::string(kMigrationsTarget) + "_other", "other target shown");

  const auto lines = lines_of(folder_.read("Torvel/logs/torvel.log"));
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::string> tails = {
      "[torvel_shell_lib::diagnostics][INFO] hotkey activated",
      "[torvel_shell_lib][ERROR] shell runtime exited with error: boom",
      "[torvel_db_migration][WARN] migration warning",
      "[torvel_db_migration_other][INFO] other target shown",
  };
  for (std::size_t i = 0; i < tails.size(); ++i) {
    EXPECT_TRUE(lines[i].ends_with(tails[i])) << lines[i];
    EXPECT_EQ(lines[i].size(), std::string("[2025-03-04][08:15:02]").size() + tails[i].size());
  }
}

// The log lies in the data folder: folders created for it and the file are the user's alone.
TEST_F(LogFileTest, TheLogAndTheFoldersMadeForItArePrivate) {
  const auto path = folder_.file("Torvel/logs/torvel.log");
  ASSERT_TRUE(install_log_file(path).has_value());
  log_diagnostic_info("hotkey activated");
  for (const auto& [name, mode] : {std::pair{"Torvel", 0700u}, std::pair{"Torvel/logs", 0700u},
                                   std::pair{"Torvel/logs/torvel.log", 0600u}}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder_.file(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, mode) << name;
  }
}

TEST_F(LogFileTest, AppendsToAnExistingFile) {
  folder_.write("torvel.log", "earlier line\n");
  ASSERT_TRUE(install_log_file(folder_.file("torvel.log")).has_value());
  log_diagnostic_info("later line");
  const auto lines = lines_of(folder_.read("torvel.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier line");
}

TEST_F(LogFileTest, StartsANewFileWhenAWriteWouldPassTheLimit) {
  LogFileOptions options;
  options.path = folder_.file("torvel.log");
  const std::string line_of_100 = format_log_line(0, LogLevel::Info, kDiagnosticsTarget, "");
  const std::size_t line_size = line_of_100.size() + 10;  // every message below has 10 bytes
  options.max_file_bytes = line_size * 3;
  ASSERT_TRUE(install_log_file(options).has_value());
  for (int i = 0; i < 3; ++i)
    log_diagnostic_info(fmt::format("message-{:02}", i));
  EXPECT_EQ(lines_of(folder_.read("torvel.log")).size(), 3u) << "exactly at the limit stays";
  log_diagnostic_info("message-03");
  const auto lines = lines_of(folder_.read("torvel.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("message-03"));
}

// The full file is kept as the one previous file, private like the log; the next time the limit
// is reached it replaces the one before.
TEST_F(LogFileTest, TheFullFileIsKeptAsThePreviousOne) {
  folder_.write("torvel.log", "earlier line\n");
  ASSERT_EQ(::chmod(folder_.file("torvel.log").c_str(), 0644), 0);
  folder_.write("torvel.log.1", "an older file\n");
  LogFileOptions options;
  options.path = folder_.file("torvel.log");
  const std::string empty_line = format_log_line(0, LogLevel::Info, kDiagnosticsTarget, "");
  options.max_file_bytes = empty_line.size() + 10 + 13;  // the earlier line and one record
  ASSERT_TRUE(install_log_file(options).has_value());
  log_diagnostic_info("message-01");
  log_diagnostic_info("message-02");  // past the limit: a new file

  auto previous = lines_of(folder_.read("torvel.log.1"));
  ASSERT_EQ(previous.size(), 2u) << folder_.read("torvel.log.1");
  EXPECT_EQ(previous[0], "earlier line");
  EXPECT_TRUE(previous[1].ends_with("message-01"));
  auto current = lines_of(folder_.read("torvel.log"));
  ASSERT_EQ(current.size(), 1u);
  EXPECT_TRUE(current[0].ends_with("message-02"));
  for (const char* name : {"torvel.log", "torvel.log.1"}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder_.file(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }

  log_diagnostic_info("message-03");  // the next file fills up in turn
  previous = lines_of(folder_.read("torvel.log.1"));
  ASSERT_EQ(previous.size(), 1u);
  EXPECT_TRUE(previous[0].ends_with("message-02"));
  EXPECT_FALSE(std::filesystem::exists(folder_.file("torvel.log.2")));
}

// A second process writing the same log (a second start, before it hands over and ends) counts
// the lines of the first, and a file one of them put aside is left to the previous one: both go on
// in the file at the path.
TEST_F(LogFileTest, TwoProcessesShareTheFileAndItsLimit) {
  constexpr const char* kOther = "TORVEL_LOG_TEST_OTHER";  // "<path> <first> <last>"
  const std::string empty_line = format_log_line(0, LogLevel::Info, kDiagnosticsTarget, "");
  LogFileOptions options;
  options.max_file_bytes = (empty_line.size() + 7) * 10;  // ten lines of "mine-01" or "them-01"
  if (const char* other = std::getenv(kOther)) {
    std::istringstream words(other);
    int first = 0;
    int last = 0;
    words >> options.path >> first >> last;
    ASSERT_TRUE(install_log_file(options).has_value());
    for (int i = first; i <= last; ++i)
      log_diagnostic_info(fmt::format("them-{:02}", i));
    return;
  }
  const auto other_writes = [&](int first, int last) {
    testing::ProgramOptions run;
    run.args = {"--gtest_filter=LogFileTest.TwoProcessesShareTheFileAndItsLimit"};
    run.env[kOther] = fmt::format("{} {} {}", folder_.file("torvel.log").string(), first, last);
    const auto ended = testing::run_program(std::filesystem::read_symlink("/proc/self/exe"), run);
    ASSERT_EQ(ended.exit_code, 0) << ended.out << ended.err;
  };
  const auto messages = [&](const char* name) {
    std::vector<std::string> found;
    for (const auto& line : lines_of(folder_.read(name)))
      found.push_back(line.substr(line.size() - 7));
    return found;
  };
  const auto numbered = [](const char* who, int first, int last) {
    std::vector<std::string> names;
    for (int i = first; i <= last; ++i)
      names.push_back(fmt::format("{}-{:02}", who, i));
    return names;
  };
  const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  options.path = folder_.file("torvel.log");
  ASSERT_TRUE(install_log_file(options).has_value());
  for (int i = 1; i <= 8; ++i)
    log_diagnostic_info(fmt::format("mine-{:02}", i));
  ASSERT_NO_FATAL_FAILURE(other_writes(1, 1));
  // The other's line counts: the tenth line fills the file, the eleventh starts a new one.
  log_diagnostic_info("mine-09");
  log_diagnostic_info("mine-10");
  EXPECT_EQ(messages("torvel.log.1"),
            joined(joined(numbered("mine", 1, 8), {"them-01"}), {"mine-09"}));
  EXPECT_EQ(messages("torvel.log"), numbered("mine", 10, 10));
  // The other fills the new file and puts it aside; this one goes on in the next.
  ASSERT_NO_FATAL_FAILURE(other_writes(2, 11));
  log_diagnostic_info("mine-11");
  EXPECT_EQ(messages("torvel.log.1"), joined(numbered("mine", 10, 10), numbered("them", 2, 10)));
  EXPECT_EQ(messages("torvel.log"), joined(numbered("them", 11, 11), numbered("mine", 11, 11)));
}

TEST_F(LogFileTest, AnOversizedRecordGoesIntoAnEmptyFile) {
  LogFileOptions options;
  options.path = folder_.file("torvel.log");
  options.max_file_bytes = 10;
  ASSERT_TRUE(install_log_file(options).has_value());
  log_diagnostic_info("far longer than ten bytes");
  EXPECT_EQ(lines_of(folder_.read("torvel.log")).size(), 1u);
  log_diagnostic_info("second");
  const auto lines = lines_of(folder_.read("torvel.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("second"));
}

TEST_F(LogFileTest, ConcurrentWritersNeverInterleave) {
  ASSERT_TRUE(install_log_file(folder_.file("torvel.log")).has_value());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        log_diagnostic_info(fmt::format("writer={} i={}", t, i));
    });
  }
  for (auto& writer : writers)
    writer.join();
  const auto lines = lines_of(folder_.read("torvel.log"));
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("[")) << line;
    EXPECT_NE(line.find("[INFO] writer="), std::string::npos) << line;
  }
}

TEST(LogSink, ReportsAnUnopenableFile) {
  TempDataFolder folder;
  folder.write("blocker", "a file, not a folder");
  auto installed = install_log_file(folder.file("blocker/torvel.log"));
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().message.find("blocker"), std::string::npos);
  EXPECT_EQ(installed.error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace torvel
