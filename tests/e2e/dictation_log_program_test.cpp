// The log of torvel_voice itself over one dictation on a private desktop: a log that reaches its
// limit is kept whole as torvel.log.1, private like the log, and the watch after the paste, which
// reads the field through the accessibility bus several times a second for 20 s, writes what
// changed and a summary rather than a line for every read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/voice_program.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

constexpr const char* kLog = "Torvel/logs/torvel.log";
constexpr const char* kPreviousLog = "Torvel/logs/torvel.log.1";

class DictationLogProgram : public testing::VoiceProgramTest {
 protected:
  bool logged(const std::string& text) const {
    return desktop_.log().find(text) != std::string::npos;
  }

  unsigned mode_of(const char* name) const {
    struct stat info {};
    if (::stat(desktop_.folder().file(name).c_str(), &info) != 0) return 0;
    return info.st_mode & 0777;
  }
};

// The messages of the watch's lines, in order.
std::vector<std::string> watch_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("[INFO] post-insertion watch");
    if (at != std::string::npos) lines.push_back(line.substr(at + 7));
  }
  return lines;
}

TEST_F(DictationLogProgram, AFullLogIsKeptAndTheWatchWritesChangesAndASummary) {
  // An earlier hour's log a little short of the limit: the program's start takes it past.
  std::string earlier;
  for (int line = 0; earlier.size() < 499000; ++line) {
    earlier += "[2026-01-01][10:00:00][torvel_shell_lib::diagnostics][INFO] earlier hour line " +
               std::to_string(line) + "\n";
  }
  desktop_.folder().write(kLog, earlier);
  ASSERT_EQ(::chmod(desktop_.folder().file(kLog).c_str(), 0600), 0);

  auto started = testing::start_voice_program(desktop_);
  ASSERT_TRUE(started) << started.error().message;
  program_.emplace(std::move(*started));
  ASSERT_TRUE(wait_for([&] { return logged("[INFO] desktop runtime hotkey installed\n"); }, 120s))
      << desktop_.log();
  const std::string pid = std::to_string(program_->pid());
  ASSERT_TRUE(wait_for(
      [&] {
        return !desktop_
                    .run_on_display("xdotool", {"search", "--all", "--onlyvisible", "--pid", pid,
                                                "--name", "^Torvel$"})
                    .value_or("")
                    .empty();
      },
      120s));
  insertion::EntryWindow entry("");
  ASSERT_NE(entry.window(), 0u);
  ASSERT_TRUE(testing::activate_window(desktop_, entry.window()));

  ASSERT_TRUE(desktop_.run_on_display("xdotool", {"keydown", "ctrl", "super"}));
  ASSERT_TRUE(wait_for([&] { return logged("[INFO] start dictation ok state=Listening"); }, 60s))
      << desktop_.log();
  EXPECT_TRUE(desktop_.speak());
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(desktop_.run_on_display("xdotool", {"keyup", "super", "ctrl"}));
  ASSERT_TRUE(wait_for([&] { return logged("[INFO] stop dictation ok state="); }, 180s))
      << desktop_.log();
  EXPECT_TRUE(wait_for([&] { return entry.text() == "hello world."; }, 30s)) << entry.text();
  // The watch reads the field for 20 s after it first shows the text.
  ASSERT_TRUE(wait_for([&] { return logged("post-insertion watch summary"); }, 90s))
      << desktop_.log();

  // The earlier hour is all there, in the previous file; the log goes on in a new one.
  const std::string previous = desktop_.folder().read(kPreviousLog);
  EXPECT_TRUE(previous.starts_with(earlier)) << previous.size() << " bytes kept";
  const std::string log = desktop_.log();
  EXPECT_EQ(log.find("earlier hour line"), std::string::npos);
  EXPECT_NE(log.find("[INFO] stop dictation ok state=Idle"), std::string::npos) << log;
  EXPECT_EQ(mode_of(kLog), 0600u);
  EXPECT_EQ(mode_of(kPreviousLog), 0600u);

  // It read the field all along, yet no line repeats the one before but for its counters.
  const auto lines = watch_lines(log);
  ASSERT_FALSE(lines.empty()) << log;
  std::smatch polls;
  ASSERT_TRUE(std::regex_search(lines.back(), polls, std::regex(" polls=([0-9]+) ")))
      << lines.back();
  // Four reads a second for 20 s; a busy machine gets through fewer. The watch runs its whole
  // time, since nothing corrected the text.
  EXPECT_GT(std::stoi(polls[1]), 10) << lines.back();
  std::smatch elapsed;
  ASSERT_TRUE(std::regex_search(lines.back(), elapsed, std::regex(" elapsed_ms=([0-9]+) ")))
      << lines.back();
  EXPECT_GE(std::stol(elapsed[1]), 20000) << lines.back();
  EXPECT_NE(lines.back().find("outcome=no-correction"), std::string::npos) << lines.back();
  const std::regex counters("=[0-9]+");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(std::regex_replace(lines[i], counters, "=#"),
              std::regex_replace(lines[i - 1], counters, "=#"))
        << lines[i];
  }
  EXPECT_EQ(log.find("read unchanged"), std::string::npos) << log;
}

}  // namespace
}  // namespace torvel
