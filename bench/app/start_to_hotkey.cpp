// Start to hotkey: starts a program (torvel_voice) on a data folder and times it from the launch
// until its log says the dictation hotkey is installed, from when a press starts a dictation.
// Prints the milliseconds, then ends the program. The log is followed through inotify.
// Usage: torvel_start_to_hotkey_bench PROGRAM DATA_FOLDER

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Runs the program with its settings and data redirected into the given folder, and watches that
// folder's log directory while it runs. Each change there wakes a loop that reads the log again
// and looks for the marker text. The loop ends on the marker, on the program's exit or on a minute
// without events, and only the marker leads to a printed time.
extern "C" char** environ;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: torvel_start_to_hotkey_bench PROGRAM DATA_FOLDER\n");
    return 2;
  }
  const std::filesystem::path data = argv[2];
  const std::filesystem::path logs = data / "Torvel" / "logs";
  std::filesystem::create_directories(logs);
  const std::filesystem::path log = logs / "torvel.log";
  // The watch must exist before the launch, or early log writes would go unnoticed. It is on the
  // folder because the log file may not exist yet.
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, logs.c_str(), IN_MODIFY | IN_CREATE) < 0) return 1;

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Inherited values are dropped so that the two entries added below are the only ones with
    // these names.
    if (!text.starts_with("APPDATA=") && !text.starts_with("XDG_CONFIG_HOME="))
      environment.push_back(text);
  }
  environment.push_back("APPDATA=" + data.string());
  environment.push_back("XDG_CONFIG_HOME=" + (data / "config").string());
  std::vector<char*> envp;
  // These pointers lead into the strings of `environment`, which must not change until the spawn.
  for (auto& text : environment)
    envp.push_back(text.data());
  envp.push_back(nullptr);
  char* program_argv[] = {argv[1], nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (data / "out.log").string();
  // This file lies outside the watched folder, so console output does not wake the loop.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);

  const auto launched = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[1], &actions, nullptr, program_argv, envp.data()) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);

  const std::string marker = "desktop runtime hotkey installed";
  std::string text;
  bool ready = false;
  while (!ready) {
    pollfd wait{watch, POLLIN, 0};
    // The limit of 60 seconds applies to each wait, not to the whole start.
    const int events = poll(&wait, 1, 60'000);
    if (events <= 0 || waitpid(pid, nullptr, WNOHANG) == pid) break;
    char buffer[4096];
    (void)read(watch, buffer, sizeof buffer);
    // Reading from the beginning finds the marker even when it arrived in two writes.
    std::ifstream in(log);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ready = text.find(marker) != std::string::npos;
  }
  // Taken before the program is ended, so its shutdown does not count.
  const auto elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - launched)
          .count();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (!ready) {
    std::fprintf(stderr, "the program never installed its hotkey; see %s\n", out.c_str());
    return 1;
  }
  std::printf("%.1f\n", elapsed);
  return 0;
}
