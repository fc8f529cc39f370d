// torvel_voice keeps its memory to itself: another process of the same user can neither read
// its memory nor trace it (which is how a core is taken of a running program), and a signal that
// would leave a core leaves none. A process started the same way without that rule is read,
// traced and dumped, so the checks themselves are shown to work. Run as the superuser, the test
// plays an ordinary user, nobody: the superuser may read any process.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "fixtures/private_display.h"
#include "fixtures/temp_data_folder.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Reach {
  bool memory_read = false;  // /proc/<pid>/mem opened and read at a mapped address
  bool traced = false;       // PTRACE_SEIZE accepted
};

// The user the processes run as: the test's own, or nobody when the test runs as the superuser.
bool as_nobody() {
  return ::geteuid() == 0;
}
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
      out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// The libraries the program finds in the superuser's private folders, copied where nobody reads
// them.
void copy_private_libraries(const fs::path& into) {
  fs::create_directories(into);
  std::istringstream lines(run_capture(std::string("ldd ") + TORVEL_VOICE_PATH));
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find("=> /root/");
    if (arrow == std::string::npos) continue;
    const std::string library = line.substr(arrow + 3, line.find(" (", arrow) - arrow - 3);
    fs::copy_file(library, into / fs::path(library).filename(),
                  fs::copy_options::overwrite_existing);
  }
}

// The first readable address of `pid`, taken while the test itself may still read its map.
std::optional<unsigned long> readable_address(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long begin = 0;
    unsigned long end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) == 3 && perms[0] == 'r') {
      return begin;
    }
  }
  return std::nullopt;
}

// What a forked process of the same user can do to `pid`.
Reach reach_of_another_process(pid_t pid, unsigned long address) {
  const pid_t reader = ::fork();
  if (reader == 0) {
    int outcome = 0;
    if (as_nobody() &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(100);
    }
    const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    char byte = 0;
    if (memory >= 0 && ::pread(memory, &byte, 1, static_cast<off_t>(address)) == 1) outcome |= 1;
    if (memory >= 0) ::close(memory);
    // The tracee is let go when this process ends.
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0) outcome |= 2;
    ::_exit(outcome);
  }
  int status = 0;
  ::waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 100) << "the reader could not start";
  const int outcome = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  return Reach{(outcome & 1) != 0, (outcome & 2) != 0};
}

// Cores go to the working folder as "core" or "core.<pid>" when the kernel writes them itself.
bool cores_written_to_working_folder() {
  std::ifstream pattern("/proc/sys/kernel/core_pattern");
  std::string value;
  std::getline(pattern, value);
  return value == "core" || value == "core.%p";
}

bool holds_core(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("core")) return true;
  }
  return false;
}

// Stops the process with SIGQUIT (whose default is to leave a core) and says whether it did.
bool quit_leaves_core(ChildProcess& process, const fs::path& folder) {
  ::kill(process.pid(), SIGQUIT);
  const auto ended = process.wait_for(30s);
  EXPECT_TRUE(ended && ended->signal == SIGQUIT);
  return holds_core(folder);
}

TEST(MemoryPrivacy, NoOtherProcessReadsOrTracesTheProgramAndNoCoreIsLeft) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  testing::PrivateDisplay display;
  ASSERT_TRUE(display.start());
  testing::TempDataFolder folder;
  const fs::path runtime = folder.file("runtime");
  const fs::path program_cores = folder.file("program-cores");
  const fs::path control_cores = folder.file("control-cores");
  for (const auto& made : {runtime, program_cores, control_cores}) {
    fs::create_directories(made);
    fs::permissions(made, fs::perms::owner_all);
  }
  // Whatever limit the shell set, a core could be written.
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit before = core;
  core.rlim_cur = core.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &core), 0);

  ChildProcessOptions options;
  options.program = TORVEL_VOICE_PATH;
  options.working_directory = program_cores;
  options.environment = {{"DISPLAY", display.name()},
                         {"APPDATA", folder.path().string()},
                         {"XDG_RUNTIME_DIR", runtime.string()},
                         {"XDG_DATA_HOME", folder.file("share").string()},
                         {"XDG_CACHE_HOME", folder.file("cache").string()},
                         {"XDG_CONFIG_HOME", folder.file("config").string()},
                         {"NO_AT_BRIDGE", "0"}};
  ChildProcessOptions control_options;
  control_options.program = "/bin/sleep";
  control_options.arguments = {"60"};
  control_options.working_directory = control_cores;
  if (as_nobody()) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv";
    copy_private_libraries(folder.file("libraries"));
    ASSERT_EQ(std::system(("chown -R nobody:nogroup '" + folder.path().string() + "'").c_str()), 0);
    fs::permissions(folder.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    options.environment.emplace_back("HOME", folder.path().string());
    options.environment.emplace_back("LD_LIBRARY_PATH", folder.file("libraries").string());
    // Another user's session bus is not theirs.
    options.environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    const std::vector<std::string> as_user = {"--reuid=nobody", "--regid=nogroup",
                                              "--clear-groups"};
    for (auto* started : {&options, &control_options}) {
      std::vector<std::string> arguments = as_user;
      arguments.push_back(started->program.string());
      arguments.insert(arguments.end(), started->arguments.begin(), started->arguments.end());
      started->arguments = std::move(arguments);
      started->program = "/usr/bin/setpriv";
    }
  }
  auto program = ChildProcess::start(options);
  ASSERT_TRUE(program) << program.error().message;
  auto control = ChildProcess::start(control_options);
  ASSERT_TRUE(control) << control.error().message;
  ::setrlimit(RLIMIT_CORE, &before);

  // The log file is written once the program is under way, its rule long set.
  const fs::path log = folder.file("Torvel/logs/torvel.log");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!(fs::exists(log) && fs::file_size(log) > 0) &&
         std::chrono::steady_clock::now() < deadline && !program->try_wait()) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(fs::exists(log) && fs::file_size(log) > 0) << "torvel_voice never logged";

  const auto program_address = readable_address(program->pid());
  const auto control_address = readable_address(control->pid());
  ASSERT_TRUE(control_address);
  const Reach control_reach = reach_of_another_process(control->pid(), *control_address);
  // Where the kernel's own rule (Yama) keeps processes from tracing their siblings, the control
  // shows it, and the program's checks below still hold.
  const bool siblings_traceable = control_reach.traced;
  if (siblings_traceable) {
    EXPECT_TRUE(control_reach.memory_read);
  }

  const Reach program_reach =
      reach_of_another_process(program->pid(), program_address.value_or(0x400000));
  EXPECT_FALSE(program_reach.memory_read);
  EXPECT_FALSE(program_reach.traced);

  if (cores_written_to_working_folder()) {
    EXPECT_TRUE(quit_leaves_core(*control, control_cores)) << "the control left no core";
    EXPECT_FALSE(quit_leaves_core(*program, program_cores)) << "torvel_voice left a core";
  }
}

}  // namespace
}  // namespace torvel
