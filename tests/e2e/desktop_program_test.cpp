// torvel_voice itself under the test display: the main window, the hand-over of a second start,
// the window-state clean-up and the log file. Runs only with a display and xdotool.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include <nlohmann/json.hpp>

#include "core/file_io.h"
#include "core/sqlite.h"
#include "fixtures/private_display.h"
#include "fixtures/session_services.h"
#include "fixtures/silent_service.h"
#include "fixtures/temp_data_folder.h"
#include "platform/linux/x11_display.h"

extern char** environ;

namespace torvel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStateFile = "com.torvel.voice.setup/.window-state.json";

// Whether the window is mapped and viewable, asked of the server directly: a search through
// all windows (xdotool) ends with an error, and finds nothing, when some window goes away
// while it looks, which a starting program's windows do.
bool window_viewable(const std::string& window) {
  if (window.empty()) return false;
  auto display = platform::x11::open_x_display();
  if (!display) return false;
  platform::x11::XErrorTrap trap(display->get());
  XWindowAttributes attributes{};
  const bool known = XGetWindowAttributes(display->get(), std::stoul(window), &attributes) != 0;
  return known && !trap.check() && attributes.map_state == IsViewable;
}

// What a window manager sends a window when its close button is clicked. A window that is gone
// by the time the message goes out is an answer of false, not the end of the test process.
bool request_close(const std::string& window) {
  if (window.empty()) return false;  // no such window (yet)
  auto connection = platform::x11::open_x_display();
  if (!connection) return false;
  Display* display = connection->get();
  platform::x11::XErrorTrap trap(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
  return sent && !trap.check();
}

std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
      out += buffer;
    pclose(pipe);
  }
  return out;
}

class DesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* shared = std::getenv("DISPLAY");
    if (shared == nullptr) GTEST_SKIP() << "no display";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
    // A display of its own: the hotkey check presses keys, and another test's program holding
    // the shared display's keyboard would rightly keep the press from starting anything.
    auto started = display_.start();
    ASSERT_TRUE(started) << started.error().message;
    shared_display_ = shared;
    setenv("DISPLAY", display_.name().c_str(), 1);
    runtime_ = folder_.file("runtime");
    mkdir(runtime_.c_str(), 0700);
  }

  void TearDown() override {
    if (first_) {
      kill(*first_, SIGKILL);
      waitpid(*first_, nullptr, 0);
    }
    if (second_) {
      kill(*second_, SIGKILL);
      waitpid(*second_, nullptr, 0);
    }
    if (shared_display_) setenv("DISPLAY", shared_display_->c_str(), 1);
  }

  // Starts the program with the test's own data, runtime and web-view folders.
  // `as_nobody`: as the user nobody (through setpriv), with HOME in the test's folder, without the
  // session bus (another user's) and with the libraries give_to_nobody copied.
  pid_t start(bool as_nobody = false) {
    // NO_AT_BRIDGE too: the program runs as on a desktop, its windows on the accessibility bus.
    std::vector<std::string> replaced = {"APPDATA=",        "XDG_RUNTIME_DIR=", "XDG_DATA_HOME=",
                                         "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=", "NO_AT_BRIDGE="};
    if (as_nobody) {
      for (const char* name : {"HOME=", "DBUS_SESSION_BUS_ADDRESS=", "LD_LIBRARY_PATH="})
        replaced.push_back(name);
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const bool ours = std::any_of(replaced.begin(), replaced.end(), [&](const std::string& name) {
        return entry.starts_with(name);
      });
      if (!ours) env.push_back(entry);
    }
    env.push_back("APPDATA=" + appdata_.value_or(folder_.path()).string());
    env.push_back("XDG_RUNTIME_DIR=" + runtime_.string());
    env.push_back("XDG_DATA_HOME=" + folder_.file("share").string());
    env.push_back("XDG_CACHE_HOME=" + folder_.file("cache").string());
    env.push_back("XDG_CONFIG_HOME=" + folder_.file("config").string());
    if (as_nobody) {
      env.push_back("HOME=" + folder_.path().string());
      env.push_back("LD_LIBRARY_PATH=" + folder_.file("share/libraries").string());
    }
    std::vector<char*> envp;
    for (auto& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {TORVEL_VOICE_PATH};
    if (as_nobody) {
      args.insert(args.begin(),
                  {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    std::vector<char*> argv;
    for (auto& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stderr_file_) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file_->c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Whether the program can be run as the user nobody here: as root, with setpriv.
  static bool can_run_as_nobody() {
    return ::geteuid() == 0 && std::filesystem::exists("/usr/bin/setpriv");
  }

  // Hands the test's folder to the user nobody, as a user's own data folder is theirs, with a copy
  // of the libraries the program finds in root's private folders.
  void give_to_nobody() {
    const std::filesystem::path libraries = folder_.file("share/libraries");
    std::filesystem::create_directories(libraries);
    std::istringstream lines(run_capture(std::string("ldd ") + TORVEL_VOICE_PATH));
    for (std::string line; std::getline(lines, line);) {
      const auto arrow = line.find("=> /root/");
      if (arrow == std::string::npos) continue;
      const std::string library = line.substr(arrow + 3, line.find(" (", arrow) - arrow - 3);
      std::filesystem::copy_file(library, libraries / std::filesystem::path(library).filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    ::chmod(folder_.path().c_str(), 0755);
    ASSERT_EQ(std::system(("chown -R nobody:nogroup '" + folder_.path().string() + "'").c_str()),
              0);
  }

  // Whether `pid` has ended (a zombie not yet reaped counts); /proc tells without reaping it.
  static bool process_ended(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const auto state = stat.rfind(") ");
    return state == std::string::npos || stat.compare(state + 2, 1, "Z") == 0;
  }

  // The exit code, or nothing when the process is still running after `limit`.
  static std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // The X window of the process titled `title`, once it is mapped (--all: both conditions, not
  // either; the process has other windows, the pill's among them).
  // Stops early, and says so, when the program ended first.
  std::string wait_window(pid_t pid, const std::string& title) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (process_ended(pid)) {
        ADD_FAILURE() << "torvel_voice ended before its window \"" << title << "\" mapped; display "
                      << display_.name()
                      << " answers: " << (display_.run("xdpyinfo", {}) ? "yes" : "no") << "\n"
                      << log();
        return "";
      }
      std::string id =
          run_capture("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                      " --name '^" + title + "$' 2>/dev/null | head -n1");
      if (!id.empty()) return id.substr(0, id.find('\n'));
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }

  std::string log() const { return folder_.read("Torvel/logs/torvel.log"); }

  // Polls `done` until it holds or a generous limit passes; the caller's check then reports.
  template <typename Done>
  static void eventually(Done done) {
    eventually_for(30s, done);
  }
  template <typename Done>
  static void eventually_for(std::chrono::milliseconds limit, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
  }

  testing::PrivateDisplay display_;
  std::optional<std::string> shared_display_;
  testing::TempDataFolder folder_;
  std::filesystem::path runtime_;
  std::optional<std::filesystem::path> appdata_;      // the test's folder when not set
  std::optional<std::filesystem::path> stderr_file_;  // inherited when not set
  std::optional<pid_t> first_;
  std::optional<pid_t> second_;  // a start expected to hand over, stopped if it ran on
};

TEST_F(DesktopProgram, StartsHandsOverCleansWindowStateAndLogs) {
  folder_.write(kStateFile, R"({"recipe_picker":{"x":3},"mascot":{"x":10,"y":20}})");
  first_ = start();
  const std::string window = wait_window(*first_, "Torvel");
  ASSERT_FALSE(window.empty()) << "the main window never mapped";
  // The clean-up may still be under way when the window maps.
  const std::string cleaned = "{\n  \"recipe_picker\": {\n    \"x\": 3\n  }\n}\n";
  eventually([&] { return folder_.read(kStateFile) == cleaned; });
  EXPECT_EQ(folder_.read(kStateFile), cleaned);

  const std::string geometry = run_capture("xdotool getwindowgeometry " + window);
  EXPECT_NE(geometry.find("Geometry: 1380x920"), std::string::npos) << geometry;

  // A second start cleans the file too, hands over and ends with 0.
  folder_.write(kStateFile, R"({"mascot":{"x":1},"b":1,"a":2})");
  const pid_t second = start();
  EXPECT_EQ(wait_exit(second, 30s), 0);
  EXPECT_EQ(folder_.read(kStateFile), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");

  // Without a mascot entry the file is left byte for byte.
  const std::string untouched = "{\"b\":1,  \"a\":2}";
  folder_.write(kStateFile, untouched);
  const pid_t third = start();
  EXPECT_EQ(wait_exit(third, 30s), 0);
  EXPECT_EQ(folder_.read(kStateFile), untouched);

  // The running instance brought its window forward, once per hand-over, into the log file.
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[torvel_shell_lib::diagnostics\]\[INFO\] )"
      R"(show_main_window begin\n)");
  std::string text;
  eventually([&] {
    text = log();
    return std::distance(std::sregex_iterator(text.begin(), text.end(), line),
                         std::sregex_iterator()) >= 2;
  });
  EXPECT_EQ(
      std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()),
      2)
      << text;
  EXPECT_NE(text.find("][torvel_shell_lib::diagnostics][INFO] show_main_window complete\n"),
            std::string::npos);

  // The dictation hotkey (Ctrl + Windows key by default) reaches the controller, which starts a
  // dictation; without a speech model it ends at once, its notice still up when the program stops.
  EXPECT_NE(text.find("[INFO] desktop runtime hotkey installed\n"), std::string::npos) << text;
  EXPECT_EQ(std::system("xdotool keydown ctrl super keyup super ctrl"), 0);
  eventually([&] { return log().find("[INFO] start dictation ") != std::string::npos; });
  text = log();
  EXPECT_NE(text.find("[INFO] hotkey activated\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO] start dictation "), std::string::npos) << text;

  // Asked to stop, it ends with 0 and remembers the main window's geometry.
  kill(*first_, SIGTERM);
  EXPECT_EQ(wait_exit(*first_, 30s), 0);
  first_.reset();
  const std::string state = folder_.read(kStateFile);
  EXPECT_NE(state.find("\"main\": {"), std::string::npos) << state;
  EXPECT_NE(state.find("\"width\": 1380"), std::string::npos) << state;
}

// A start that hands over says so on standard error, in one line naming the running instance's
// data folder, and its own as well when that is another (whose settings and history are then not
// the ones in use): a start from a terminal never ends without a word.
TEST_F(DesktopProgram, ASecondStartSaysInOneLineWhereItWent) {
  first_ = start();
  ASSERT_FALSE(wait_window(*first_, "Torvel").empty()) << "the main window never mapped";
  const std::string running = folder_.file("Torvel").string();
  const std::string handed = "Torvel is already running with the data folder " + running +
                             "; this start was handed over to it";
  struct Case {
    const char* name;
    std::filesystem::path appdata;
    std::string line;
  };
  const Case cases[] = {
      {"the same data folder", folder_.path(), handed + "."},
      {"another data folder", folder_.file("other"),
       handed + ", so its own data folder " + folder_.file("other/Torvel").string() +
           " is not in use."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    appdata_ = c.appdata;
    stderr_file_ = folder_.file("second-start.err");
    second_ = start();
    EXPECT_EQ(wait_exit(*second_, 30s), 0) << "the second start ran beside the first\n" << log();
    second_.reset();
    std::istringstream lines(folder_.read("second-start.err"));
    std::vector<std::string> said;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("already running") != std::string::npos) said.push_back(line);
    }
    EXPECT_EQ(said, std::vector<std::string>{c.line}) << folder_.read("second-start.err");
  }
  appdata_.reset();
  stderr_file_.reset();
}

// Two starts on one data folder whose runtime folders differ (another session's, a changed
// XDG_RUNTIME_DIR): the second hands over to the first and ends with 0, so the hotkey, the
// pastes and the history are never taken twice. Once the first has ended, a start from the other
// runtime folder runs.
TEST_F(DesktopProgram, ASecondStartFromAnotherRuntimeFolderHandsOverOnTheSameDataFolder) {
  first_ = start();
  ASSERT_FALSE(wait_window(*first_, "Torvel").empty()) << "the main window never mapped";
  const auto shown = [&] {
    const std::string text = log();
    std::size_t count = 0;
    for (auto at = text.find("show_main_window begin\n"); at != std::string::npos;
         at = text.find("show_main_window begin\n", at + 1))
      ++count;
    return count;
  };
  const std::size_t shown_before = shown();

  const std::filesystem::path first_runtime = runtime_;
  runtime_ = folder_.file("runtime-2");
  mkdir(runtime_.c_str(), 0700);
  second_ = start();
  EXPECT_EQ(wait_exit(*second_, 30s), 0) << "the second start ran beside the first\n" << log();
  second_.reset();
  // The running instance brought its window forward for the hand-over.
  eventually([&] { return shown() > shown_before; });
  EXPECT_EQ(shown(), shown_before + 1) << log();

  kill(*first_, SIGTERM);
  EXPECT_EQ(wait_exit(*first_, 30s), 0);
  first_.reset();
  first_ = start();
  EXPECT_FALSE(wait_window(*first_, "Torvel").empty()) << "a later start never ran";
  runtime_ = first_runtime;
}

// A FIFO in place of the log file, the settings file and the databases holds up nothing: the
// window shows, the log goes on in a fresh file and the FIFO there is kept aside.
TEST_F(DesktopProgram, FifosInPlaceOfTheLogAndTheSettingsNeverHoldUpTheStart) {
  std::filesystem::create_directories(folder_.file("Torvel/logs"));
  for (const char* name :
       {"Torvel/logs/torvel.log", "Torvel/settings.json", "Torvel/torvel.db", "Torvel/history.db"})
    ASSERT_EQ(mkfifo(folder_.file(name).c_str(), 0600), 0) << name;
  first_ = start();
  ASSERT_FALSE(wait_window(*first_, "Torvel").empty()) << "the main window never mapped";
  struct stat info {};
  ASSERT_EQ(lstat(folder_.file("Torvel/logs/torvel.log").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The page asks for its first snapshot, which reads every file of a refresh.
  const std::string snapshot_read = "client source=updater scheduler-start";
  eventually_for(90s, [&] { return log().find(snapshot_read) != std::string::npos; });
  EXPECT_NE(log().find(snapshot_read), std::string::npos) << log();
  bool fifo_kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.file("Torvel/logs"))) {
    fifo_kept = fifo_kept || (entry.path().filename().string().starts_with("torvel.log.damaged-") &&
                              entry.is_fifo());
  }
  EXPECT_TRUE(fifo_kept);
  ASSERT_EQ(lstat(folder_.file("Torvel/settings.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "a settings file that cannot be read is left as it is";
}

// A desktop that shows tray icons: a panel's StatusNotifierWatcher on a bus of the test's own. The
// close button hides the window (close-to-tray is on by default); starting the program again
// brings the window back; with close-to-tray switched off the close button ends the program
// with 0.
TEST_F(DesktopProgram, WithATrayTheCloseButtonHidesTheWindowUntilASecondStart) {
  auto bus = testing::PrivateBus::start();
  ASSERT_TRUE(bus) << bus.error().message;
  testing::BusEnvironment env(bus->address());
  testing::FakeStatusNotifierWatcher tray(bus->address());
  ASSERT_TRUE(tray.ok());
  first_ = start();
  const std::string window = wait_window(*first_, "Torvel");
  ASSERT_FALSE(window.empty()) << "the main window never mapped";
  // The main window is hidden and shown again, never made anew.
  auto visible = [&] { return window_viewable(window); };

  // The close button, clicked again while the window still shows (a busy machine can take a
  // while to answer the first click).
  auto close_until_hidden = [&] {
    for (int click = 0; click < 6 && visible(); ++click) {
      request_close(window);
      eventually_for(5s, [&] { return !visible(); });
    }
  };
  close_until_hidden();
  EXPECT_FALSE(visible());
  EXPECT_NE(log().find("main window close requested; preventing close and hiding to tray\n"),
            std::string::npos)
      << log();
  EXPECT_FALSE(wait_exit(*first_, 0ms).has_value());

  const pid_t second = start();
  EXPECT_EQ(wait_exit(second, 30s), 0) << log();
  // Shown again (the window manager may unmap and map it once more as it comes forward).
  bool shown = false;
  eventually([&] { return shown = visible(); });
  EXPECT_TRUE(shown);

  folder_.write("Torvel/settings.json", R"({"CloseToTray": false})");
  ASSERT_TRUE(request_close(window));
  EXPECT_EQ(wait_exit(*first_, 30s), 0);
  first_.reset();
  EXPECT_NE(log().find("main window close requested; close-to-tray disabled, exiting app\n"),
            std::string::npos)
      << log();
}

// Default GNOME and many window managers show no tray icons: there the close button is the way
// out, as the tray's "Quit Torvel" is elsewhere, and the program ends with 0.
TEST_F(DesktopProgram, WithoutATrayTheCloseButtonQuits) {
  auto bus = testing::PrivateBus::start();
  ASSERT_TRUE(bus) << bus.error().message;
  testing::BusEnvironment env(bus->address());
  first_ = start();
  const std::string window = wait_window(*first_, "Torvel");
  ASSERT_FALSE(window.empty()) << "the main window never mapped";
  // Clicked again while the program still runs (a busy machine can take a while to answer).
  std::optional<int> code;
  for (int click = 0; click < 6 && !code; ++click) {
    request_close(window);
    code = wait_exit(*first_, 5s);
  }
  if (!code) code = wait_exit(*first_, 30s);
  EXPECT_EQ(code, 0);
  if (code) first_.reset();
  EXPECT_NE(log().find("main window close requested; no tray to hide to, exiting app\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("hiding to tray"), std::string::npos) << log();
}

// Where closing quits (no tray), the window is gone by the exit: the size it had when it was
// closed is remembered all the same. A window-state file nested too deep for the writer (which
// recursed into it and crashed every quit) is refused and replaced at the exit.
TEST_F(DesktopProgram, ClosingQuitsAndTheWindowStateIsWritten) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"no file yet", std::nullopt},
      {"nested 200000 deep", std::string(200000, '[') + std::string(200000, ']')},
      {"nested 200000 deep under a key",
       "{\"other\":" + std::string(200000, '[') + std::string(200000, ']') + "}"},
  };
  auto bus = testing::PrivateBus::start();
  ASSERT_TRUE(bus) << bus.error().message;
  testing::BusEnvironment env(bus->address());
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::filesystem::remove(folder_.file(kStateFile));
    if (test.file) folder_.write(kStateFile, *test.file);
    first_ = start();
    const std::string window = wait_window(*first_, "Torvel");
    ASSERT_FALSE(window.empty()) << "the main window never mapped";
    std::optional<int> code;
    for (int click = 0; click < 6 && !code; ++click) {
      request_close(window);
      code = wait_exit(*first_, 5s);
    }
    if (!code) code = wait_exit(*first_, 30s);
    EXPECT_EQ(code, 0);  // not 139, a crash in the writer
    if (code) first_.reset();
    const std::string text = folder_.read(kStateFile);
    const auto state = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(state.is_object()) << text.substr(0, 200);
    EXPECT_FALSE(state.contains("other"));
    ASSERT_TRUE(state.contains("main")) << text;
    EXPECT_EQ(state["main"].value("width", 0), 1380) << text;
    EXPECT_EQ(state["main"].value("height", 0), 920) << text;
  }
}

// With usage events on and an analytics service that never answers, a quit does not wait for
// the events' requests (each has 5 s to connect and 10 s in all): they are dropped or cut.
TEST_F(DesktopProgram, QuittingWithUsageEventsOnDoesNotWaitForTheService) {
  struct Case {
    const char* name;
    bool connects;
  };
  const Case cases[] = {{"connects, never replies", true},
                        {"never completes the connection", false}};
  folder_.write("Torvel/settings.json", R"({"AnalyticsEnabled": true})");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    testing::SilentService service(test.connects);
    setenv("TORVEL_POSTHOG_API_KEY", "loopback-project", 1);
    setenv("TORVEL_POSTHOG_HOST", service.base_url().c_str(), 1);
    std::filesystem::remove_all(folder_.file("Torvel/logs"));
    first_ = start();
    unsetenv("TORVEL_POSTHOG_API_KEY");
    unsetenv("TORVEL_POSTHOG_HOST");
    ASSERT_FALSE(wait_window(*first_, "Torvel").empty()) << "the main window never mapped";
    std::this_thread::sleep_for(500ms);  // the start's event is under way
    const auto asked = std::chrono::steady_clock::now();
    kill(*first_, SIGTERM);
    const auto code = wait_exit(*first_, 30s);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(code, 0);
    if (code) first_.reset();
    // Within the second a quit may take, far below the requests' own time-outs.
    EXPECT_LT(took, 1s);
    // The start's event was under way, and was cut.
    EXPECT_NE(log().find("posthog app_opened capture failed"), std::string::npos) << log();
    std::printf("%s: ended %lld ms after SIGTERM\n", test.name,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  }
}

TEST_F(DesktopProgram, WithoutADisplayTheBuildFailsWithExitCodeOne) {
  const std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  const pid_t pid = start();
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(wait_exit(pid, 30s), 1);
}

// Every file the program reads at start or on a refresh, damaged in turn: the program starts with
// its window all the same, says so in its log, sets the file aside ("<name>.damaged-<stamp>",
// holding the damaged bytes) or leaves it be, and every other file stays as it was.
class DamagedDataFile : public DesktopProgram {
 protected:
  enum class Outcome {
    SetAside,  // moved out of the way, its bytes kept under the new name
    Kept,      // left as it was, byte for byte
    Appended,  // left as it was, and written on after its damaged bytes
    Used,      // taken for what it is (an empty database is a new one)
  };
  struct Case {
    std::string name;
    std::string file;  // below the folder APPDATA names
    std::string content;
    Outcome outcome;
    std::string log;                     // a line the program writes about it; empty: none
    std::vector<std::string> removed{};  // files gone before the start (a first import)
  };

  // Everything below the folder: relative path -> bytes.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
      if (!entry.is_regular_file()) continue;
      // Worked out from the names alone: the web view's storage may drop a journal file between
      // listing it and looking it up.
      const auto relative = entry.path().lexically_relative(folder_.path()).string();
      if (relative.starts_with("runtime/") || relative.starts_with("share/") ||
          relative.starts_with("cache/") || relative.starts_with("config/"))
        continue;
      files[relative] = read_file(entry.path()).value_or("");
    }
    return files;
  }

  // The data folder of a user who has used Torvel: a first run made the databases and the window
  // state, and the other files are as Torvel leaves them.
  void make_template() {
    folder_.write("Torvel/settings.json", R"({"DisplayName": "Ann"})");
    first_ = start();
    ASSERT_FALSE(wait_window(*first_, "Torvel").empty()) << "the first start never showed";
    // The page's first snapshot opens the history.
    eventually([&] { return log().find("client source=updater scheduler-start") != npos; });
    kill(*first_, SIGTERM);
    ASSERT_EQ(wait_exit(*first_, 30s), 0);
    first_.reset();
    folder_.write("Torvel/settings.json.bak", R"({"DisplayName": "Ann"})");
    folder_.write("Torvel/installation-id", "0123456789abcdef0123456789abcdef");
    folder_.write("Torvel/secrets/azure-openai-api-key.aesgcm", "not a key");
    folder_.write("Torvel/llm/google_gemma-3-4b-it-Q4_K_M.gguf", "GGUF tiny");
    folder_.write("Torvel/updates/Torvel-9.9.9.AppImage.part", "partial update");
    folder_.write("Torvel/history.jsonl",
                  R"({"Id":"a","Timestamp":"2025-01-01T00:00:00Z","Text":"hello"})"
                  "\n");
    std::filesystem::remove_all(folder_.file("Torvel/logs"));
    template_ = snapshot();
  }

  void lay_template() {
    for (const char* top : {"Torvel", "com.torvel.voice.setup"})
      std::filesystem::remove_all(folder_.file(top));
    for (const auto& [relative, bytes] : template_)
      folder_.write(relative, bytes);
  }

  void check(const Case& row) {
    SCOPED_TRACE(row.name);
    lay_template();
    for (const auto& gone : row.removed)
      std::filesystem::remove(folder_.file(gone));
    folder_.write(row.file, row.content);
    const auto before = snapshot();

    first_ = start();
    ASSERT_FALSE(wait_window(*first_, "Torvel").empty()) << "the main window never mapped";
    // The page asks for its first snapshot, which reads every file of a refresh (its first load
    // can take long on a busy machine).
    eventually_for(90s,
                   [&] { return log().find("client source=updater scheduler-start") != npos; });
    if (!row.log.empty()) eventually([&] { return log().find(row.log) != npos; });
    const std::string text = log();
    kill(*first_, SIGKILL);  // nothing written on the way out
    wait_exit(*first_, 30s);
    first_.reset();
    EXPECT_NE(text.find("client source=updater scheduler-start"), npos) << text;
    if (!row.log.empty()) {
      EXPECT_NE(text.find(row.log), npos) << text;
    }

    auto after = snapshot();
    const std::string kept_prefix = row.file + ".damaged-";
    std::vector<std::string> set_aside;
    for (const auto& [relative, bytes] : after) {
      if (relative.find(".damaged-") == std::string::npos) continue;
      EXPECT_TRUE(relative.starts_with(kept_prefix)) << relative;
      // A database's journal files (the template's history is in write-ahead-log mode) go
      // with it, so that SQLite never replays them into a new file of the same name.
      if (relative.ends_with("-wal") || relative.ends_with("-shm") ||
          relative.ends_with("-journal")) {
        continue;
      }
      set_aside.push_back(relative);
      EXPECT_TRUE(bytes == row.content) << relative;
    }
    if (row.outcome == Outcome::SetAside) {
      EXPECT_EQ(set_aside.size(), 1u) << ::testing::PrintToString(set_aside);
    } else {
      EXPECT_TRUE(set_aside.empty()) << ::testing::PrintToString(set_aside);
      if (row.outcome == Outcome::Kept) {
        EXPECT_TRUE(after[row.file] == row.content) << row.file;
      }
      if (row.outcome == Outcome::Appended) {
        EXPECT_TRUE(after[row.file].starts_with(row.content));
        EXPECT_GT(after[row.file].size(), row.content.size());
      }
    }
    // Nothing else lost: every other file as it was; the databases and the log live on.
    for (const auto& [relative, bytes] : before) {
      if (relative == row.file) continue;
      // SQLite rewrites a database's shared-memory and log files at every open.
      if (relative.starts_with("Torvel/logs/") || relative.ends_with(".db") ||
          relative.ends_with(".db-shm") || relative.ends_with(".db-wal") ||
          relative == "Torvel/muted-audio-streams.json")
        continue;
      EXPECT_EQ(after.count(relative), 1u) << relative << " is gone";
      EXPECT_TRUE(after[relative] == bytes) << relative << " changed";
    }
    for (const char* database : {"Torvel/torvel.db", "Torvel/history.db"}) {
      if (row.file != database) {
        EXPECT_EQ(after.count(database), 1u) << database << " is gone";
      }
    }
  }

  static constexpr auto npos = std::string::npos;
  std::map<std::string, std::string> template_;
};

TEST_F(DamagedDataFile, NeverStopsTheStartAndTakesNothingElse) {
  make_template();
  ASSERT_FALSE(HasFatalFailure());
  for (const char* needed : {"Torvel/torvel.db", "Torvel/history.db"})
    ASSERT_EQ(template_.count(needed), 1u) << needed << " missing after a first start:\n" << log();
  const std::string random("\x93\xff\x00{\x12[\"\xc3\x01\x02SQLite format 3\x00\xfe", 26);
  const std::string settings_line = "damaged data file set aside file=settings.json kept_as=";
  const std::string torvel_db_line = "damaged data file set aside file=torvel.db kept_as=";
  const std::string history_line = "damaged data file set aside file=history.db kept_as=";
  const std::string mute_line =
      "System audio restore failed for a mute left by a previous run error=The audio mute record "
      "is not readable";
  const std::string verification_line = "model verification record damaged path=";
  const std::string window_line = "window state unreadable; windows open at their default size";
  const std::string verification = "Torvel/llm/google_gemma-3-4b-it-Q4_K_M.verified.json";
  const std::string window_state = kStateFile;
  const std::string database = template_.at("Torvel/torvel.db");
  const std::string history = template_.at("Torvel/history.db");
  const std::vector<Case> cases = {
      {"settings empty", "Torvel/settings.json", "", Outcome::SetAside, settings_line},
      {"settings truncated", "Torvel/settings.json", R"({"DisplayName": "An)", Outcome::SetAside,
       settings_line},
      {"settings random", "Torvel/settings.json", random, Outcome::SetAside, settings_line},
      {"settings wrong type", "Torvel/settings.json", R"({"DisplayName": 5})", Outcome::SetAside,
       settings_line},
      {"settings backup random", "Torvel/settings.json.bak", random, Outcome::Kept, ""},
      {"user data random", "Torvel/torvel.db", random, Outcome::SetAside, torvel_db_line},
      {"user data truncated", "Torvel/torvel.db", database.substr(0, database.size() / 2),
       Outcome::SetAside, torvel_db_line},
      {"user data empty", "Torvel/torvel.db", "", Outcome::Used, ""},  // a new database
      {"history random", "Torvel/history.db", random, Outcome::SetAside, history_line},
      {"history truncated", "Torvel/history.db", history.substr(0, history.size() / 2),
       Outcome::SetAside, history_line},
      {"legacy history random",
       "Torvel/history.jsonl",
       random + "\n{\"Id\": 5}\n",
       Outcome::Kept,
       "legacy history import finished imported=0",
       {"Torvel/history.db"}},
      {"mute record empty", "Torvel/muted-audio-streams.json", "", Outcome::SetAside, mute_line},
      {"mute record truncated", "Torvel/muted-audio-streams.json",
       R"({"streams":[{"instanceId":"a","wasMu)", Outcome::SetAside, mute_line},
      {"mute record random", "Torvel/muted-audio-streams.json", random, Outcome::SetAside,
       mute_line},
      {"mute record wrong type", "Torvel/muted-audio-streams.json",
       R"({"streams":[{"instanceId":"a","wasMuted":0}]})", Outcome::SetAside, mute_line},
      {"verification empty", verification, "", Outcome::SetAside, verification_line},
      {"verification random", verification, random, Outcome::SetAside, verification_line},
      {"verification wrong type", verification,
       R"({"modelId":1,"expectedSha256":"x","fileLen":"9","fileModifiedNs":0,"verified":true})",
       Outcome::SetAside, verification_line},
      {"window state empty", window_state, "", Outcome::Kept, window_line},
      {"window state random", window_state, random, Outcome::Kept, window_line},
      {"window state wrong type", window_state, R"({"main": {"width": "wide", "x": []}})",
       Outcome::Kept, ""},
      {"installation id random", "Torvel/installation-id", random, Outcome::Kept, ""},
      {"secret fallback random", "Torvel/secrets/azure-openai-api-key.aesgcm", random,
       Outcome::Kept, ""},
      {"staged update random", "Torvel/updates/Torvel-9.9.9.AppImage.part", random, Outcome::Kept,
       ""},
      {"log random", "Torvel/logs/torvel.log", random, Outcome::Appended, ""},
  };
  for (const auto& row : cases)
    check(row);
}

// A store that cannot be used however long one waits, and cannot be set aside either: the window
// still leaves its loading screen, shows a notice naming the file, and the rest works (the
// dictation hotkey starts a dictation). A quit before leaves no -wal or -shm beside history.db:
// the program closes its databases at exit.
TEST_F(DamagedDataFile, AStoreOutOfUseLeavesTheWindowWorkingWithANotice) {
  make_template();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(template_.count("Torvel/history.db"), 1u);
  EXPECT_EQ(template_.count("Torvel/history.db-wal"), 0u) << "the log stayed after a quit";
  EXPECT_EQ(template_.count("Torvel/history.db-shm"), 0u)
      << "the shared memory stayed after a quit";
  const std::string random("\x93\xff\x00{\x12[\"\xc3\x01\x02SQLite format 3\x00\xfe", 26);
  const auto set_version = [this](const char* database, int version) {
    auto connection = sqlite::Connection::open(folder_.file(database), 1000);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("PRAGMA user_version = " + std::to_string(version)));
  };
  // Every name a damaged history.db could be set aside under in the next minute, taken.
  const auto take_set_aside_names = [this] {
    const std::time_t now = std::time(nullptr);
    for (std::time_t second = now - 2; second < now + 60; ++second) {
      std::tm civil{};
      gmtime_r(&second, &civil);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &civil);
      const std::string base = std::string("Torvel/history.db.damaged-") + stamp;
      for (int attempt = 1; attempt <= 100; ++attempt) {
        std::filesystem::create_directories(
            folder_.file(attempt == 1 ? base : base + "-" + std::to_string(attempt)));
      }
    }
  };
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string notice;      // the page's log line for what it shows
    std::string log;         // the program's line about the store
    bool as_nobody = false;  // run by a user other than root, whom permissions stop
  };
  const std::vector<Case> cases = {
      {"history log is a folder",
       [this] {
         for (const char* companion : {"Torvel/history.db-wal", "Torvel/history.db-shm"})
           std::filesystem::remove(folder_.file(companion));
         std::filesystem::create_directories(folder_.file("Torvel/history.db-wal"));
       },
       "data file notice shown kind=unavailable feature=history file=history.db",
       "history unavailable file="},
      {"history from a newer release", [&] { set_version("Torvel/history.db", 99); },
       "data file notice shown kind=unavailable feature=history file=history.db",
       "made by a newer Torvel"},
      {"history damaged with every set-aside name taken",
       [&] {
         take_set_aside_names();
         folder_.write("Torvel/history.db", random);
       },
       "data file notice shown kind=unavailable feature=history file=history.db",
       "damaged data file could not be set aside file=history.db"},
      {"user data from a newer release", [&] { set_version("Torvel/torvel.db", 99); },
       "data file notice shown kind=unavailable feature=userData file=torvel.db",
       "userData unavailable file="},
      {"settings a folder",
       [this] {
         std::filesystem::remove(folder_.file("Torvel/settings.json"));
         std::filesystem::create_directories(folder_.file("Torvel/settings.json"));
       },
       "data file notice shown kind=unavailable feature=settings file=settings.json",
       "settings unavailable file="},
      {"history damaged and set aside", [&] { folder_.write("Torvel/history.db", random); },
       "data file notice shown kind=setAside feature=history file=history.db",
       "damaged data file set aside file=history.db"},
      // A run under sudo left the history's log files to root.
      {"history log owned by root",
       [this] {
         give_to_nobody();
         for (const char* companion : {"Torvel/history.db-wal", "Torvel/history.db-shm"}) {
           std::filesystem::remove(folder_.file(companion));
           ASSERT_TRUE(write_whole_file(folder_.file(companion), "", 0600));
         }
       },
       "data file notice shown kind=unavailable feature=history file=history.db",
       "history.db-wal is owned by another user (root), so nobody cannot open it", true},
      // The same for the files themselves.
      {"history owned by root",
       [this] {
         give_to_nobody();
         ASSERT_EQ(::chown(folder_.file("Torvel/history.db").c_str(), 0, 0), 0);
         ::chmod(folder_.file("Torvel/history.db").c_str(), 0600);
       },
       "data file notice shown kind=unavailable feature=history file=history.db",
       "history.db is owned by another user (root), so nobody cannot open it", true},
      {"user data owned by root",
       [this] {
         give_to_nobody();
         ASSERT_EQ(::chown(folder_.file("Torvel/torvel.db").c_str(), 0, 0), 0);
         ::chmod(folder_.file("Torvel/torvel.db").c_str(), 0600);
       },
       "data file notice shown kind=unavailable feature=userData file=torvel.db",
       "torvel.db is owned by another user (root), so nobody cannot open it", true},
      {"settings owned by root",
       [this] {
         give_to_nobody();
         ASSERT_EQ(::chown(folder_.file("Torvel/settings.json").c_str(), 0, 0), 0);
         ::chmod(folder_.file("Torvel/settings.json").c_str(), 0600);
       },
       "data file notice shown kind=unavailable feature=settings file=settings.json",
       "settings.json is owned by another user (root), so nobody cannot open it", true},
      {"history damaged in a read-only data folder",
       [&] {
         folder_.write("Torvel/history.db", random);
         // The log's folder of earlier runs stays writable: the test reads what happened there.
         std::filesystem::create_directories(folder_.file("Torvel/logs"));
         give_to_nobody();
         ::chmod(folder_.file("Torvel").c_str(), 0555);
       },
       "data file notice shown kind=unavailable feature=history file=history.db",
       "is read-only, so Torvel cannot set aside the damaged history.db", true},
      {"user data damaged in a read-only data folder",
       [&] {
         folder_.write("Torvel/torvel.db", random);
         std::filesystem::create_directories(folder_.file("Torvel/logs"));
         give_to_nobody();
         ::chmod(folder_.file("Torvel").c_str(), 0555);
       },
       "data file notice shown kind=unavailable feature=userData file=torvel.db",
       "is read-only, so Torvel cannot set aside the damaged torvel.db", true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.as_nobody && !can_run_as_nobody()) continue;
    lay_template();
    row.spoil();
    ASSERT_FALSE(HasFatalFailure());
    first_ = start(row.as_nobody);
    ASSERT_FALSE(wait_window(*first_, "Torvel").empty()) << "the main window never mapped";
    // The loaded window (not the loading screen) starts the update scheduler.
    eventually_for(90s,
                   [&] { return log().find("client source=updater scheduler-start") != npos; });
    eventually([&] { return log().find("client source=main " + row.notice) != npos; });
    std::string text = log();
    EXPECT_NE(text.find("client source=updater scheduler-start"), npos) << text;
    EXPECT_NE(text.find("client source=main " + row.notice), npos) << text;
    EXPECT_NE(text.find(row.log), npos) << text;
    // Dictation still starts (without a speech model it ends at once), with the settings that
    // can still be read.
    EXPECT_EQ(std::system("xdotool keydown ctrl super keyup super ctrl"), 0);
    eventually([&] { return log().find("[INFO] start dictation ") != npos; });
    EXPECT_NE(log().find("[INFO] start dictation ok "), npos) << log();
    kill(*first_, SIGKILL);
    wait_exit(*first_, 30s);
    first_.reset();
  }
}

}  // namespace
}  // namespace torvel
