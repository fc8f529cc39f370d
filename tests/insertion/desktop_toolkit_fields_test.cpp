// The accessibility client on windows of other toolkits, each started for real on a desktop with
// the accessibility bus: a GTK 4 window, a Qt 5 window and a WebKitGTK view, whose page
// lives in WebKit's web process below the window's. For each, the password check tells the
// password entry from the ordinary one, and the read a dictation joins gives exactly the
// characters before the caret, or before the selection, of the focused field alone.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "desktop_apps.h"
#include "desktop_session.h"
#include "fixtures/accessible_desktop.h"
#include "fixtures/private_display.h"
#include "fixtures/toolkit_windows.h"
#include "insertion/target.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(DesktopToolkitFields, EachToolkitsPasswordFieldAndTextBeforeTheCaretAreRead) {
  TORVEL_RUN_IN_ACCESSIBILITY_SESSION();
  testing::PrivateDisplay display;
  auto made = apps::start_managed_desktop(display);
  ASSERT_TRUE(made) << made.error().message;
  const Desktop desktop = *made;
  // The field focused, with its text and selection set just before the read.
  struct Case {
    const char* name;
    const char* field;
    const char* text;
    const char* select;    // "START END", or nothing for the caret at the text's end
    const char* expected;  // the characters before the insertion point, at most 8
  };
  const Case cases[] = {
      {"caret after a sentence", "plain", "Done.", nullptr, "Done."},
      {"caret after more than is asked for", "plain", "It is all done.", nullptr, "ll done."},
      {"whole text selected", "plain", "Hello world.", "0 -1", ""},
      {"selection inside the text", "plain", "Say hello world.", "4 9", "Say "},
      {"an empty field after another with text", "multi", "", nullptr, ""},
      {"multi-line field", "multi", "line one\\nDone.", nullptr, "ne\nDone."},
  };
  for (const auto& toolkit : testing::toolkit_table()) {
    if (!toolkit.multi_line) continue;
    SCOPED_TRACE(toolkit.name);
    bool installed = true;
    for (const auto& file : toolkit.needs) {
      if (!fs::exists(file)) {
        ADD_FAILURE() << file << " is missing (scripts/setup.sh installs it)";
        installed = false;
      }
    }
    if (!installed) continue;
    testing::ToolkitWindow window(toolkit, fs::path());
    ASSERT_EQ(window.error(), "");
    ASSERT_NE(window.window(), 0u) << "the window never told its X window";
    const std::uint32_t pid = window.process_id();
    const auto check_once_focused = [&](const char* field, platform::PasswordCheck wanted) {
      platform::PasswordCheck answer = platform::PasswordCheck::NotExposed;
      int attempts = 0;
      const bool settled = apps::wait_until(
          [&] {
            if (desktop.windows->active_window() != window.window()) {
              (void)desktop.windows->activate_window(window.window());
              return false;
            }
            // A page's first focus may come before its web process sends focus events at all:
            // the focus is moved there again, from another field (until then the field is
            // unknown, and taken for a password field).
            const char* other = std::string_view(field) == "multi" ? "plain" : "multi";
            if (attempts++ > 0) (void)window.ask(std::string("focus ") + other);
            if (window.ask(std::string("focus ") + field) != "focused") return false;
            std::string id;
            answer = desktop.accessibility->focused_password_field(window.window(), pid,
                                                                   kPasswordCheckLimit, id);
            return answer == wanted;
          },
          60s);
      EXPECT_TRUE(settled) << field << ": the password check said " << static_cast<int>(answer);
      return settled;
    };

    ASSERT_TRUE(check_once_focused("password", platform::PasswordCheck::Password));
    EXPECT_EQ(window.ask("set password secret words"), "set");
    const auto hidden =
        desktop.accessibility->focused_text_before_insertion(window.window(), pid, 8);
    EXPECT_FALSE(hidden) << "a password field's text was read: " << *hidden;

    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(window.ask(std::string("set plain ") + "Done."), "set");
      // Set once focused: GTK selects an entry's whole text as it takes the focus.
      if (!check_once_focused(c.field, platform::PasswordCheck::NotPassword)) continue;
      ASSERT_EQ(window.ask(std::string("set ") + c.field + " " + c.text), "set");
      if (c.select != nullptr) {
        ASSERT_EQ(window.ask(std::string("select ") + c.field + " " + c.select), "selected");
      }
      // The toolkit tells of the caret and selection as they change: the read settles on them.
      Result<std::string> before = fail("not read");
      apps::wait_until(
          [&] {
            before = desktop.accessibility->focused_text_before_insertion(window.window(), pid, 8);
            return before && *before == c.expected;
          },
          10s);
      ASSERT_TRUE(before) << before.error().message;
      EXPECT_EQ(*before, c.expected);
    }
  }
}

// Fields focused before Torvel listened to the bus: no focus event names them. A program that
// shows its windows on the bus is searched for its focused object (GTK 4 and Qt 5 find it, Qt's
// beside the current tab it also calls focused); a web page, whose objects are in another process
// embedded below the window, is not found that way, and its field is taken for a password field
// (typed, kept nowhere), never for an ordinary one. A program that shows no window on the bus
// (xterm) tells nothing.
TEST(DesktopToolkitFields, AFieldFocusedBeforeTorvelListenedIsNeverTakenForAnOrdinaryOneUnknown) {
  TORVEL_RUN_IN_ACCESSIBILITY_SESSION();
  struct Row {
    const char* name;
    const char* toolkit;  // nothing: xterm
    const char* field;
    platform::PasswordCheck answer;
  };
  const Row rows[] = {
      {"GTK 4 entry", "gtk4", "plain", platform::PasswordCheck::NotPassword},
      {"GTK 4 password entry", "gtk4", "password", platform::PasswordCheck::Password},
      {"Qt 5 entry on a tab page", "qt5", "plain", platform::PasswordCheck::NotPassword},
      {"Qt 5 password entry on a tab page", "qt5", "password", platform::PasswordCheck::Password},
      {"WebKitGTK page's entry", "webkit", "plain", platform::PasswordCheck::NoAnswer},
      {"xterm", nullptr, nullptr, platform::PasswordCheck::NotExposed},
  };
  // Each window is in front on a display of its own, its field focused from the start.
  std::vector<std::unique_ptr<testing::PrivateDisplay>> displays;
  std::vector<std::unique_ptr<testing::ToolkitWindow>> windows;
  std::optional<ChildProcess> xterm;
  std::vector<std::uint32_t> processes;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    displays.push_back(std::make_unique<testing::PrivateDisplay>());
    ASSERT_TRUE(displays.back()->start({.window_manager = true, .until_process_ends = true}));
    const std::string display = displays.back()->name();
    if (row.toolkit == nullptr) {
      auto started = testing::start_on_display(display, "xterm", {});
      ASSERT_TRUE(started) << started.error().message;
      xterm.emplace(std::move(*started));
      processes.push_back(static_cast<std::uint32_t>(xterm->pid()));
      continue;
    }
    const auto& table = testing::toolkit_table();
    const auto toolkit = std::ranges::find(table, row.toolkit, &testing::Toolkit::name);
    ASSERT_NE(toolkit, table.end());
    windows.push_back(std::make_unique<testing::ToolkitWindow>(*toolkit, fs::path(), display));
    ASSERT_EQ(windows.back()->error(), "");
    ASSERT_EQ(windows.back()->ask(std::string("set ") + row.field + " some words"), "set");
    processes.push_back(windows.back()->process_id());
  }
  setenv("DISPLAY", displays.front()->name().c_str(), 1);
  // Only now does this process reach the bus and listen to its focus events. While it is still
  // reaching it, every check is no answer: xterm's turns into "not on the bus" once it is there.
  auto desktop = current_desktop();
  ASSERT_TRUE(desktop) << desktop.error().message;
  ASSERT_TRUE(apps::wait_until(
      [&] {
        std::string field;
        return desktop->accessibility->focused_password_field(0, processes.back(),
                                                              kPasswordCheckLimit, field) ==
               platform::PasswordCheck::NotExposed;
      },
      30s))
      << "the accessibility bus was never reached";
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    std::string field;
    EXPECT_EQ(static_cast<int>(desktop->accessibility->focused_password_field(
                  0, processes[i], kPasswordCheckLimit, field)),
              static_cast<int>(rows[i].answer));
  }
  if (xterm) xterm->terminate(5s);
}

// The process that owns `name` on the session bus, or 0.
int session_bus_owner(const std::string& name) {
  testing::ProgramOptions options;
  options.args = {"call",
                  "--session",
                  "--dest",
                  "org.freedesktop.DBus",
                  "--object-path",
                  "/org/freedesktop/DBus",
                  "--method",
                  "org.freedesktop.DBus.GetConnectionUnixProcessID",
                  name};
  const auto run = testing::run_program("/usr/bin/gdbus", options);
  const auto number = run.out.find(' ');  // "(uint32 1234,)"
  if (run.exit_code != 0 || number == std::string::npos) return 0;
  return std::atoi(run.out.c_str() + number + 1);
}

// The children of `parent` whose name is `name`.
std::vector<int> children_named(int parent, const std::string& name) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    const std::string stat = apps::read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    const auto open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) {
      found.push_back(std::stoi(pid));
    }
  }
  return found;
}

bool running(int pid) {
  const std::string stat = apps::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close, 4, ") Z ") != 0;
}

// The accessibility bus is stopped and started again while GTK programs run: they stay on the
// bus they joined, and are not on the new one. Their fields are unknown then, and taken for
// password fields, never for ordinary ones; a program that joined the new bus is read as ever.
TEST(DesktopToolkitFields, AProgramLeftOnTheBusBeforeItWasStartedAgainIsUnknown) {
  TORVEL_RUN_IN_ACCESSIBILITY_SESSION();
  testing::PrivateDisplay display;
  auto made = apps::start_managed_desktop(display);
  ASSERT_TRUE(made) << made.error().message;
  const Desktop desktop = *made;
  const auto check = [&](platform::WindowHandle window) {
    std::string field;
    return desktop.accessibility->focused_password_field(
        window, desktop.windows->window_process_id(window), kPasswordCheckLimit, field);
  };
  // Waits until the window is in front and its check answers `wanted`.
  const auto answers = [&](platform::WindowHandle window, platform::PasswordCheck wanted) {
    return apps::wait_until(
        [&] {
          if (desktop.windows->active_window() != window) {
            (void)desktop.windows->activate_window(window);
            return false;
          }
          return check(window) == wanted;
        },
        60s);
  };
  EntryWindow plain("");
  ASSERT_NE(plain.window(), 0u);
  EntryWindow secret("", true);
  ASSERT_NE(secret.window(), 0u);
  ASSERT_TRUE(answers(plain.window(), platform::PasswordCheck::NotPassword));
  ASSERT_TRUE(answers(secret.window(), platform::PasswordCheck::Password));

  // The bus's launcher and its daemon end; the next reader starts them again.
  const int launcher = session_bus_owner("org.a11y.Bus");
  ASSERT_GT(launcher, 0);
  const auto daemons = children_named(launcher, "dbus-daemon");
  ASSERT_EQ(daemons.size(), 1u);
  ::kill(daemons[0], SIGKILL);
  ::kill(launcher, SIGTERM);
  ASSERT_TRUE(apps::wait_until([&] { return !running(daemons[0]) && !running(launcher); }, 20s));

  // A program started now joins the new bus; once it is read, so is the bus.
  EntryWindow later("");
  ASSERT_NE(later.window(), 0u);
  ASSERT_TRUE(answers(later.window(), platform::PasswordCheck::NotPassword))
      << "a program on the new bus was never read";
  ASSERT_NE(session_bus_owner("org.a11y.Bus"), launcher);
  for (const auto* window : {&plain, &secret}) {
    SCOPED_TRACE(window == &plain ? "the ordinary entry" : "the password entry");
    ASSERT_TRUE(apps::wait_until(
        [&] {
          (void)desktop.windows->activate_window(window->window());
          return desktop.windows->active_window() == window->window();
        },
        30s));
    EXPECT_EQ(static_cast<int>(check(window->window())),
              static_cast<int>(platform::PasswordCheck::NoAnswer));
  }
  later.close();
  secret.close();
  plain.close();
}

}  // namespace
}  // namespace torvel::insertion
