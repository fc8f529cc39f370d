/*
 * Runs real programs such as sh, cat and sleep as child processes and checks their pipes, exit
 * status, killing and clean-up. The options choose the program and which streams are piped, and
 * start() gives either a child or an error. Reading a line has three outcomes that the tests keep
 * apart: a line, an empty optional at the end of the output, and an error such as a timeout. Tests
 * that end a child early look at the signal in its status, and several then check that the process
 * has left the process table.
 */
#include "core/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "fixtures/temp_data_folder.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;

// Only stdout is piped here. A test that reads stderr has to set pipe_stderr itself before
// starting.
ChildProcessOptions shell(const std::string& script) {
  ChildProcessOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", script};
  options.pipe_stdout = true;
  return options;
}

// True once the pid is neither running nor a zombie of ours.
bool fully_gone(pid_t pid) {
  int raw = 0;
  // waitpid gives 0 for a child still running and the pid for a zombie, so ECHILD means that it
  // was already reaped. The /proc check then confirms that no process with this pid remains.
  return ::waitpid(pid, &raw, WNOHANG) < 0 && errno == ECHILD &&
         !std::filesystem::exists("/proc/" + std::to_string(pid));
}

TEST(ChildProcess, ExchangesLinesOverPipes) {
  ChildProcessOptions options;
  options.program = "/bin/cat";
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  auto child = ChildProcess::start(options);
  ASSERT_TRUE(child.has_value()) << child.error().message;
  // The empty line in the middle has to come back as a line. "<end>" stands in for the end of
  // output, so the two cannot be mistaken for each other.
  for (const std::string line : {R"({"id":1,"text":"hello"})", "", "third"}) {
    ASSERT_TRUE(child->stdin_pipe().write_line(line).has_value());
    auto echoed = child->stdout_pipe().read_line(5s);
    ASSERT_TRUE(echoed.has_value()) << echoed.error().message;
    EXPECT_EQ(echoed->value_or("<end>"), line);
  }
  // cat exits once its input ends, which in turn closes its stdout. With stdin left open the next
  // read would time out.
  child->stdin_pipe().close();
  auto end = child->stdout_pipe().read_line(5s);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, std::nullopt);
  EXPECT_TRUE(child->wait().success());
}

TEST(ChildProcess, SplitsOutputIntoLines) {
  // The doubled backslashes leave the escapes for the shell's printf to expand. A CR before the
  // line break is dropped with it, an empty line is kept, and text after the last break still
  // counts as a line.
  auto child = ChildProcess::start(shell("printf 'one\\r\\ntwo\\n\\nlast-without-break'"));
  ASSERT_TRUE(child.has_value());
  std::vector<std::string> lines;
  while (true) {
    auto line = child->stdout_pipe().read_line(5s);
    ASSERT_TRUE(line.has_value()) << line.error().message;
    if (!*line) break;
    lines.push_back(**line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last-without-break"}));
}

TEST(ChildProcess, ReportsStderrExitCodesAndSignals) {
  auto options = shell("echo oops >&2; exit 3");
  options.pipe_stderr = true;
  auto failing = ChildProcess::start(options);
  ASSERT_TRUE(failing.has_value());
  EXPECT_EQ(failing->stderr_pipe().read_line(5s).value(), "oops");
  const ExitStatus status = failing->wait();
  EXPECT_EQ(status.code, 3);
  EXPECT_FALSE(status.success());

  auto killed_self = ChildProcess::start(shell("kill -9 $$"));
  ASSERT_TRUE(killed_self.has_value());
  const ExitStatus by_signal = killed_self->wait();
  // A child ended by a signal has no exit code, so exactly one of the two fields is set.
  EXPECT_EQ(by_signal.code, std::nullopt);
  EXPECT_EQ(by_signal.signal, SIGKILL);
}

TEST(ChildProcess, PassesArgumentsVerbatimAndAddsEnvironment) {
  ChildProcessOptions options;
  options.program = "/bin/sh";
  // With -c, the argument after the script becomes $0, so "sh" fills that place and the next
  // string is $1. It has to arrive as plain text: if a shell parsed it on the way, $(id) would be
  // run.
  options.arguments = {"-c", "printf '%s|%s|%s\\n' \"$1\" \"$TORVEL_TEST_VALUE\" \"$HOME\"", "sh",
                       "$(id) ; a b"};
  // One name is new and the other already has a value in most environments, so this covers both
  // adding and overriding.
  options.environment = {{"TORVEL_TEST_VALUE", "x y"}, {"HOME", "/nowhere"}};
  options.pipe_stdout = true;
  auto child = ChildProcess::start(options);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->stdout_pipe().read_line(5s).value(), "$(id) ; a b|x y|/nowhere");
}

TEST(ChildProcess, RunsInTheGivenFolderWithoutOurDescriptors) {
  testing::TempDataFolder folder;
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Numbers 0 to 2 are the standard streams, which the child has open anyway, so finding one of
  // them there would prove nothing.
  ASSERT_GE(leaked, 3);
  auto options = shell("pwd; if [ -e /proc/$$/fd/" + std::to_string(leaked) +
                       " ]; then echo leaked; else echo clean; fi");
  options.working_directory = folder.path();
  // The extra descriptor stays open until start() has returned. Closed any earlier, there would be
  // nothing for the child to inherit.
  auto child = ChildProcess::start(options);
  ::close(leaked);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->stdout_pipe().read_line(5s).value(),
            std::filesystem::canonical(folder.path()).string());
  EXPECT_EQ(child->stdout_pipe().read_line(5s).value(), "clean");
}

TEST(ChildProcess, RefusesRelativeOrMissingPrograms) {
  struct Case {
    const char* program;
    ErrorKind kind;
  };
  // Programs are not searched for in PATH, so a bare "sh" is refused as invalid input even though
  // it exists. A missing absolute path is reported by start() itself rather than through a child
  // that exits at once.
  for (const Case& c :
       {Case{"sh", ErrorKind::InvalidInput}, Case{"bin/sh", ErrorKind::InvalidInput},
        Case{"/nonexistent/detorvel_llama", ErrorKind::NotFound}}) {
    ChildProcessOptions options;
    options.program = c.program;
    auto child = ChildProcess::start(options);
    ASSERT_FALSE(child.has_value()) << c.program;
    EXPECT_EQ(child.error().kind, c.kind) << c.program;
    EXPECT_NE(child.error().message.find(c.program), std::string::npos) << child.error().message;
  }
  ChildProcessOptions bad_env;
  bad_env.program = "/bin/true";
  // An environment entry is stored as name=value, so the name "A=B" with value "c" would be read
  // as a variable A holding "B=c".
  bad_env.environment = {{"A=B", "c"}};
  EXPECT_FALSE(ChildProcess::start(bad_env).has_value());
}

TEST(ChildProcess, TimesOutThenKillsAndReaps) {
  ChildProcessOptions options;
  options.program = "/bin/sleep";
  options.arguments = {"30"};
  options.pipe_stdout = true;
  auto child = ChildProcess::start(options);
  ASSERT_TRUE(child.has_value());
  const pid_t pid = child->pid();

  // sleep prints nothing but keeps its stdout open, so this is a timeout and not the end of the
  // output. The child goes on running, as the next two checks show.
  auto line = child->stdout_pipe().read_line(50ms);
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(child->wait_for(50ms), std::nullopt);
  EXPECT_EQ(child->try_wait(), std::nullopt);

  const ExitStatus status = child->kill();
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_TRUE(fully_gone(pid));
  EXPECT_EQ(child->kill().signal, SIGKILL) << "a second kill only repeats the status";
}

// A watchdog must be able to kill a hung child while another thread waits for it.
TEST(ChildProcess, KillFromAnotherThreadEndsAWait) {
  ChildProcessOptions options;
  options.program = "/bin/sleep";
  // Longer than the three-second limits below, so a kill() held up by wait() is noticed. Still
  // short enough that the futures, whose destructors block until their tasks finish, cannot hold
  // the test for long after a failure.
  options.arguments = {"8"};
  auto child = ChildProcess::start(options);
  ASSERT_TRUE(child.has_value());
  const pid_t pid = child->pid();
  auto waited = std::async(std::launch::async, [&] { return child->wait(); });
  auto waited_for = std::async(std::launch::async, [&] { return child->wait_for(30s); });
  // Lets both waiters get into their waits before the kill.
  std::this_thread::sleep_for(100ms);
  const auto started = std::chrono::steady_clock::now();
  auto killed = std::async(std::launch::async, [&] { return child->kill(); });
  ASSERT_EQ(killed.wait_for(3s), std::future_status::ready) << "kill() waited for wait()";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(killed.get().signal, SIGKILL);
  ASSERT_EQ(waited.wait_for(3s), std::future_status::ready);
  // The system hands out a child's status once, yet the killer and both waiters need it, so
  // whichever call reaps the child has to share the result.
  EXPECT_EQ(waited.get().signal, SIGKILL);
  ASSERT_EQ(waited_for.wait_for(3s), std::future_status::ready);
  EXPECT_EQ(waited_for.get()->signal, SIGKILL);
  EXPECT_TRUE(fully_gone(pid));
}

TEST(ChildProcess, TerminateAsksFirst) {
  ChildProcessOptions options;
  options.program = "/bin/sleep";
  options.arguments = {"30"};
  auto child = ChildProcess::start(options);
  ASSERT_TRUE(child.has_value());
  // sleep does not catch SIGTERM and dies of it well within the five seconds. SIGKILL here would
  // mean that the polite request was skipped.
  EXPECT_EQ(child->terminate(5s).signal, SIGTERM);
}

TEST(ChildProcess, DroppingItKillsAndReaps) {
  pid_t pid = -1;
  {
    ChildProcessOptions options;
    options.program = "/bin/sleep";
    options.arguments = {"30"};
    auto child = ChildProcess::start(options);
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
  }
  // The child went out of scope at the brace above, so its destructor must have both killed and
  // reaped it by now.
  EXPECT_TRUE(fully_gone(pid));
}

TEST(ChildProcess, WritingToAChildThatHasGoneIsAnError) {
  ChildProcessOptions options;
  options.program = "/bin/true";
  options.pipe_stdin = true;
  auto child = ChildProcess::start(options);
  ASSERT_TRUE(child.has_value());
  // Waiting first makes sure that the reading end of the pipe is gone before the write.
  child->wait();
  // Large enough that it cannot all sit in the pipe buffer either way.
  auto written = child->stdin_pipe().write(std::string(1 << 20, 'x'));
  // Reaching this line also shows that SIGPIPE, which by default ends the writing process, did not
  // do so.
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().message.find("Broken pipe"), std::string::npos);
  child->stdin_pipe().close();
  EXPECT_FALSE(child->stdin_pipe().write_line("late").has_value());
}

TEST(ChildProcess, BoundsLineLength) {
  // Produces 100000 characters before the first line break, a hundred times the limit set below.
  auto options = shell("head -c 100000 /dev/zero | tr '\\0' x; echo; echo short");
  options.max_line_bytes = 1000;
  auto child = ChildProcess::start(options);
  ASSERT_TRUE(child.has_value());
  auto too_long = child->stdout_pipe().read_line(5s);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_NE(too_long.error().message.find("longer than 1000 bytes"), std::string::npos);
}

}  // namespace
}  // namespace torvel
