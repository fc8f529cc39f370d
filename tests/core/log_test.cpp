#include "core/log.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/child_processes.h"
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

// A logged value (a path the user named, a device's name) cannot drive the terminal that shows
// the log nor reorder the line; ordinary text, accented and typographic characters included,
// stays as it is.
TEST(LogLine, EscapesControlCharactersInLoggedValues) {
  struct Case {
    std::string message;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"path=/tmp/a\x1b[31mred", "path=/tmp/a\\x1b[31mred"},
      {std::string("nul=a\0b", 7), "nul=a\\x00b"},
      {"bell=\a del=\x7f tab=\t", "bell=\\x07 del=\\x7f tab=\\t"},
      {"csi=\xc2\x9b"
       "2J next=\xc2\x85",
       "csi=\\u{009b}2J next=\\u{0085}"},
      {"name=\xe2\x80\xaegpj.exe", "name=\\u{202e}gpj.exe"},
      {"iso=\xe2\x81\xa6x\xe2\x81\xa9 mark=\xe2\x80\x8f", "iso=\\u{2066}x\\u{2069} mark=\\u{200f}"},
      {"sep=a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c",
       "sep=a\\u{2028}b\\u{2029}c"},
      {"plain=caf\xc3\xa9 \xe2\x80\x94 \xe2\x82\xac \xc2\xa0 \\x1b",
       "plain=caf\xc3\xa9 \xe2\x80\x94 \xe2\x82\xac \xc2\xa0 \\x1b"},
      {"cut=\xe2\x80", "cut=\xe2\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_log_line(0, LogLevel::Info, "t", c.message),
              "[1970-01-01][00:00:00][t][INFO] " + c.written + "\n")
        << c.message;
  }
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

TEST(StageLine, StampsToTheMicrosecondAndAddsTheDetails) {
  using std::chrono::microseconds;
  struct Row {
    microseconds at;
    microseconds step;
    std::string details;
    std::string line;
  };
  const std::vector<Row> rows = {
      {microseconds(0), microseconds(0), "", "text inserted at_ms=0.000 step_ms=0.000"},
      {microseconds(3412), microseconds(208), "samples=24000",
       "text inserted at_ms=3.412 step_ms=0.208 samples=24000"},
      {microseconds(1234567), microseconds(1), "", "text inserted at_ms=1234.567 step_ms=0.001"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(format_stage_line("text inserted", row.at, row.step, row.details), row.line);
  }
}

// Stage lines count from the outermost clock of their thread, each step from the line before;
// without a clock, and on another thread, nothing is written.
TEST_F(LogFileTest, StageLinesCountFromTheFlowsStart) {
  const auto path = folder_.file("Torvel/logs/torvel.log");
  ASSERT_TRUE(install_log_file(path).has_value());
  log_stage("before any clock");
  {
    StageClock flow;
    log_stage("first stage", "n=1");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
      StageClock inner;  // a step of the flow called on its own elsewhere
      log_stage("second stage");
    }
    std::thread([] { log_stage("another thread"); }).join();
    log_stage("third stage");
  }
  log_stage("after the clock");

  const auto lines = lines_of(folder_.read("Torvel/logs/torvel.log"));
  ASSERT_EQ(lines.size(), 3u) << folder_.read("Torvel/logs/torvel.log");
  auto value = [](const std::string& line, const std::string& key) {
    const auto at = line.find(" " + key + "=");
    return at == std::string::npos ? -1.0 : std::stod(line.substr(at + key.size() + 2));
  };
  EXPECT_NE(lines[0].find("] first stage at_ms="), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" n=1")) << lines[0];
  EXPECT_NE(lines[1].find("] second stage at_ms="), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("] third stage at_ms="), std::string::npos) << lines[2];
  // The inner clock did not start the count again: the second stage is 5 ms or more in.
  EXPECT_GE(value(lines[1], "at_ms"), 5.0);
  EXPECT_GE(value(lines[1], "step_ms"), 5.0);
  EXPECT_LT(value(lines[2], "step_ms"), value(lines[2], "at_ms"));
  EXPECT_DOUBLE_EQ(value(lines[0], "at_ms"), value(lines[0], "step_ms"));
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

// What lies at the log's path, other than a regular file of its own: it is never written through,
// nor has its mode changed; it is moved aside and the log goes on in a fresh file.
struct FoundShape {
  const char* name;
  // Puts the shape at `log`; `outside` is a file beyond the log folder a link may point at.
  std::function<void(const std::filesystem::path& log, const std::filesystem::path& outside)> make;
};

const std::vector<FoundShape>& found_shapes() {
  static const std::vector<FoundShape> shapes = {
      {"a symlink to another file",
       [](const auto& log, const auto& outside) {
         ASSERT_EQ(::symlink(outside.c_str(), log.c_str()), 0);
       }},
      {"a symlink to nothing",
       [](const auto& log, const auto&) {
         ASSERT_EQ(::symlink("/nonexistent/torvel-target", log.c_str()), 0);
       }},
      {"a second name of another file",
       [](const auto& log, const auto& outside) {
         ASSERT_EQ(::link(outside.c_str(), log.c_str()), 0);
       }},
      {"a FIFO", [](const auto& log, const auto&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
      {"a folder", [](const auto& log, const auto&) { ASSERT_EQ(::mkdir(log.c_str(), 0700), 0); }},
  };
  return shapes;
}

class LogFileShapes : public LogFileTest {
 protected:
  void SetUp() override {
    folder_.write("outside/target", "not the log\n");
    ASSERT_EQ(::chmod(outside().c_str(), 0644), 0);
    std::filesystem::create_directories(folder_.file("logs"));
  }
  std::filesystem::path log_path() const { return folder_.file("logs/torvel.log"); }
  std::filesystem::path outside() const { return folder_.file("outside/target"); }

  void expect_outside_untouched(const char* shape) const {
    EXPECT_EQ(folder_.read("outside/target"), "not the log\n") << shape;
    struct stat info {};
    ASSERT_EQ(::stat(outside().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << shape;
  }

  // The log is a regular file holding `message`, and the shape found was kept aside.
  void expect_fresh_log_with(const std::string& message, const char* shape) const {
    struct stat info {};
    ASSERT_EQ(::lstat(log_path().c_str(), &info), 0) << shape;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << shape;
    EXPECT_EQ(info.st_nlink, 1u) << shape;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << shape;
    EXPECT_NE(folder_.read("logs/torvel.log").find(message), std::string::npos) << shape;
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.file("logs"))) {
      if (entry.path().filename().string().starts_with("torvel.log.damaged-")) ++kept;
    }
    EXPECT_EQ(kept, 1u) << shape;
  }

  void clear_logs() {
    uninstall_log_sink();
    std::filesystem::remove_all(folder_.file("logs"));
    std::filesystem::create_directories(folder_.file("logs"));
  }
};

// Installed in a child process, so that an open waiting on a FIFO ends in a failure, not a test
// that never ends.
TEST_F(LogFileShapes, AShapeFoundAtStartIsMovedAsideNeverWrittenThrough) {
  for (const FoundShape& shape : found_shapes()) {
    SCOPED_TRACE(shape.name);
    ASSERT_NO_FATAL_FAILURE(shape.make(log_path(), outside()));
    const auto ended = testing::run_in_child_processes({[&] {
                                                         if (!install_log_file(log_path()))
                                                           return 1;
                                                         log_diagnostic_info("first line");
                                                         return 0;
                                                       }},
                                                       std::chrono::seconds(20));
    EXPECT_EQ(ended, std::vector<int>{0});
    expect_outside_untouched(shape.name);
    expect_fresh_log_with("first line", shape.name);
    clear_logs();
  }
}

// The same shapes put in place of the log while the program runs.
TEST_F(LogFileShapes, AShapeFoundWhileRunningIsMovedAsideNeverWrittenThrough) {
  for (const FoundShape& shape : found_shapes()) {
    SCOPED_TRACE(shape.name);
    ASSERT_TRUE(install_log_file(log_path()).has_value());
    log_diagnostic_info("before");
    ASSERT_EQ(::rename(log_path().c_str(), folder_.file("logs/earlier").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(shape.make(log_path(), outside()));
    log_diagnostic_info("after");
    expect_outside_untouched(shape.name);
    expect_fresh_log_with("after", shape.name);
    EXPECT_EQ(folder_.read("logs/torvel.log").find("before"), std::string::npos);
    clear_logs();
  }
}

// A previous file's name taken by something else: the full log is kept as the previous file
// all the same, and what held the name is kept aside.
TEST_F(LogFileShapes, APreviousFileThatIsNotAFileNeverCostsTheFullLog) {
  for (const FoundShape& shape : found_shapes()) {
    SCOPED_TRACE(shape.name);
    const auto previous = folder_.file("logs/torvel.log.1");
    ASSERT_NO_FATAL_FAILURE(shape.make(previous, outside()));
    LogFileOptions options;
    options.path = log_path();
    const std::string empty_line = format_log_line(0, LogLevel::Info, kDiagnosticsTarget, "");
    options.max_file_bytes = (empty_line.size() + 7) * 3;  // three lines of "line-01"
    ASSERT_TRUE(install_log_file(options).has_value());
    for (int i = 1; i <= 7; ++i)
      log_diagnostic_info(fmt::format("line-{:02}", i));
    const auto lines = [&](const char* name) {
      std::vector<std::string> found;
      for (const auto& line : lines_of(folder_.read(name)))
        found.push_back(line.substr(line.size() - 7));
      return found;
    };
    EXPECT_EQ(lines("logs/torvel.log.1"),
              (std::vector<std::string>{"line-04", "line-05", "line-06"}));
    EXPECT_EQ(lines("logs/torvel.log"), (std::vector<std::string>{"line-07"}));
    struct stat info {};
    ASSERT_EQ(::lstat(previous.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    expect_outside_untouched(shape.name);
    clear_logs();
  }
}

// Lines of `size` bytes each (the message padded), counted from `first`.
std::string numbered_message(int number, std::size_t size) {
  const std::string empty_line = format_log_line(0, LogLevel::Info, kDiagnosticsTarget, "");
  std::string message = fmt::format("line-{:05}", number);
  message.resize(size - empty_line.size(), '.');
  return message;
}

// The count a file's first line reports as dropped; 0 when it reports none.
std::size_t reported_dropped(const std::string& text) {
  const std::string mark = "[WARN] log lines dropped count=";
  const auto first_line = text.substr(0, text.find('\n'));
  const auto at = first_line.find(mark);
  return at == std::string::npos ? 0 : std::stoul(first_line.substr(at + mark.size()));
}

std::size_t numbered_lines(const std::string& text) {
  std::size_t count = 0;
  for (auto at = text.find("] line-"); at != std::string::npos; at = text.find("] line-", at + 1))
    ++count;
  return count;
}

std::size_t size_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

// A logs folder that takes no new file: the log stops a little past its limit instead of growing
// on, and once the folder takes files again the log goes on in a new one, saying how many lines
// were lost. Run as a user the folder refuses (root passes every permission check).
TEST_F(LogFileTest, AFolderThatTakesNoNewFileStopsTheLogNearItsLimit) {
  constexpr std::size_t kLimit = 20000;
  constexpr std::size_t kLine = 100;
  const auto logs = folder_.file("logs");
  const auto log = logs / "torvel.log";
  folder_.write("logs/torvel.log", std::string(kLimit - kLine, 'x') + "\n");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(logs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(logs.c_str(), 0500), 0);
  const auto ended = testing::run_in_child_processes(
      {[&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
        LogFileOptions options;
        options.path = log;
        options.max_file_bytes = kLimit;
        if (!install_log_file(options)) return 3;
        for (int i = 0; i < 4000; ++i)
          log_diagnostic_info(numbered_message(i, kLine));
        std::fprintf(stderr, "size while refused: %zu\n", size_of(log));
        if (size_of(log) > kLimit + kLimit / 8 + 200) return 4;
        if (std::filesystem::exists(logs / "torvel.log.1")) return 5;
        if (::chmod(logs.c_str(), 0700) != 0) return 6;
        // The next attempt comes within an eighth of the limit's bytes.
        for (int i = 4000; i < 4000 + static_cast<int>(kLimit / 8 / kLine) + 2; ++i)
          log_diagnostic_info(numbered_message(i, kLine));
        return 0;
      }},
      std::chrono::seconds(60));
  EXPECT_EQ(ended, std::vector<int>{0});
  const std::string current = folder_.read("logs/torvel.log");
  EXPECT_TRUE(std::filesystem::exists(logs / "torvel.log.1"));
  EXPECT_EQ(
      reported_dropped(current),
      4000 + kLimit / 8 / kLine + 2 - numbered_lines(folder_.read("logs/torvel.log.1") + current))
      << current.substr(0, current.find('\n'));
  EXPECT_NE(folder_.read("logs/torvel.log.1").find("log file full and not put aside"),
            std::string::npos);
}

// Another holder of the log file's lock (a process putting the full file aside, or one that
// stalls while it holds it) never holds up a line: with the lock held throughout, every line
// returns at once and the file stays near its limit; once the lock is free the full file is put
// aside and the new one tells how many lines were lost. In a child, so that a line waiting on
// the lock ends in a failure rather than a test that never ends; the lock is held through a
// descriptor of its own, which flock treats as any other process's.
TEST_F(LogFileTest, AHeldLockNeverHoldsUpALine) {
  constexpr std::size_t kLimit = 20000;
  constexpr std::size_t kLine = 100;
  const auto log = folder_.file("torvel.log");
  folder_.write("torvel.log", std::string(kLimit - kLine, 'x') + "\n");
  const auto ended = testing::run_in_child_processes(
      {[&] {
        const int holder = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        if (holder < 0 || ::flock(holder, LOCK_EX) != 0) return 2;
        LogFileOptions options;
        options.path = log;
        options.max_file_bytes = kLimit;
        if (!install_log_file(options)) return 3;
        for (int i = 0; i < 3000; ++i)
          log_diagnostic_info(numbered_message(i, kLine));
        if (size_of(log) > kLimit + kLimit / 8 + 200) return 4;
        if (std::filesystem::exists(folder_.file("torvel.log.1"))) return 5;
        ::close(holder);
        for (int i = 3000; i < 3000 + static_cast<int>(kLimit / 8 / kLine) + 2; ++i)
          log_diagnostic_info(numbered_message(i, kLine));
        return 0;
      }},
      std::chrono::seconds(20));
  EXPECT_EQ(ended, std::vector<int>{0});
  EXPECT_TRUE(std::filesystem::exists(folder_.file("torvel.log.1")));
  const std::string current = folder_.read("torvel.log");
  EXPECT_EQ(reported_dropped(current),
            3000 + kLimit / 8 / kLine + 2 - numbered_lines(folder_.read("torvel.log.1") + current))
      << current.substr(0, current.find('\n'));
  EXPECT_NE(folder_.read("torvel.log.1").find("another process holds its lock"), std::string::npos);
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
