// The accessibility client on windows of other toolkits, each started for real on a desktop with
// the accessibility bus: a GTK 4 window and a WebKitGTK view, whose page
// lives in WebKit's web process below the window's. For each, the password check tells the
// password entry from the ordinary one, and the read a dictation joins gives exactly the
// characters before the caret, or before the selection, of the focused field alone.

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop_apps.h"
#include "desktop_session.h"
#include "fixtures/accessible_desktop.h"
#include "fixtures/private_display.h"
#include "insertion/target.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A window of tests/fixtures/toolkits/, driven through its standard input.
class ToolkitWindow {
 public:
  explicit ToolkitWindow(const std::string& script) {
    ChildProcessOptions options;
    options.program = "/usr/bin/python3";
    options.arguments = {
        (fs::path(TORVEL_TEST_SOURCE_DIR) / "tests/fixtures/toolkits" / script).string()};
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    auto started = ChildProcess::start(std::move(options));
    if (!started) return;
    process_.emplace(std::move(*started));
    auto line = process_->stdout_pipe().read_line(60s);
    if (line && *line && line->value().starts_with("ready ")) {
      window_ = std::stoull(line->value().substr(6));
    }
  }
  ~ToolkitWindow() {
    if (process_) process_->terminate(2s);
  }

  std::uint64_t window() const { return window_; }

  std::string ask(const std::string& command) {
    if (!process_ || !process_->stdin_pipe().write_line(command)) return "<gone>";
    auto line = process_->stdout_pipe().read_line(30s);
    return line && *line ? **line : "<no answer>";
  }

 private:
  std::optional<ChildProcess> process_;
  std::uint64_t window_ = 0;
};

struct Toolkit {
  const char* name;
  const char* script;
  std::vector<const char*> needs;  // files the toolkit's window needs
};

TEST(DesktopToolkitFields, EachToolkitsPasswordFieldAndTextBeforeTheCaretAreRead) {
  TORVEL_RUN_IN_ACCESSIBILITY_SESSION();
  testing::PrivateDisplay display;
  auto made = apps::start_managed_desktop(display);
  ASSERT_TRUE(made) << made.error().message;
  const Desktop desktop = *made;
  const Toolkit toolkits[] = {
      {"GTK 4", "gtk4_fields.py", {"/usr/lib/x86_64-linux-gnu/girepository-1.0/Gtk-4.0.typelib"}},
      {"WebKitGTK",
       "webkit_fields.py",
       {"/usr/lib/x86_64-linux-gnu/girepository-1.0/WebKit2-4.1.typelib"}},
  };
  // The field focused, with its text and selection set just before the read.
  struct Case {
    const char* name;
    const char* field;
    const char* text;
    const char* select;    // "START END", or nothing for the caret at the text's end
    const char* expected;  // the characters before the insertion point, at most 8
  };
  const Case cases[] = {
      {"caret after a sentence", "entry", "Done.", nullptr, "Done."},
      {"caret after more than is asked for", "entry", "It is all done.", nullptr, "ll done."},
      {"whole text selected", "entry", "Hello world.", "0 -1", ""},
      {"selection inside the text", "entry", "Say hello world.", "4 9", "Say "},
      {"an empty field after another with text", "multi", "", nullptr, ""},
      {"multi-line field", "multi", "line one\\nDone.", nullptr, "ne\nDone."},
  };
  for (const auto& toolkit : toolkits) {
    SCOPED_TRACE(toolkit.name);
    bool installed = true;
    for (const char* file : toolkit.needs) {
      if (!fs::exists(file)) {
        ADD_FAILURE() << file << " is missing (scripts/setup.sh installs it)";
        installed = false;
      }
    }
    if (!installed) continue;
    ToolkitWindow window(toolkit.script);
    ASSERT_NE(window.window(), 0u) << "the window never showed";
    const std::uint32_t pid = desktop.windows->window_process_id(window.window());
    ASSERT_NE(pid, 0u);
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
            const char* other = std::string_view(field) == "multi" ? "entry" : "multi";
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
      ASSERT_EQ(window.ask(std::string("set entry ") + "Done."), "set");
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

}  // namespace
}  // namespace torvel::insertion
