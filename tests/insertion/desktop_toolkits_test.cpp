// Dictations into each toolkit's own fields, as a user makes them with the accessibility bridge on:
// GTK 3, GTK 4, Qt 5, a WebKitGTK page, Chromium, Firefox ESR and Torvel's own De-Torvel page,
// each on a desktop of its own (window manager, accessibility bus, CopyQ as the clipboard
// manager). An ordinary field is pasted and counts as ordinary; a password field is typed and its
// text reaches no clipboard, no CopyQ history and no log line; an empty field takes the dictation
// as it is, whatever another field holds; a selected text is replaced as a writer would replace
// it; and a second dictation joins the first.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "core/log.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "desktop_apps.h"
#include "desktop_session.h"
#include "fixtures/accessible_desktop.h"
#include "fixtures/clipboard_managers.h"
#include "fixtures/private_display.h"
#include "fixtures/toolkit_windows.h"
#include "insertion/insert_text.h"
#include "insertion/text_before_caret.h"

namespace torvel::testing {
// Test names and failures name the toolkit.
void PrintTo(const Toolkit& toolkit, std::ostream* out) {
  *out << toolkit.name;
}
}  // namespace torvel::testing

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path temporary_folder() {
  char folder[] = "/tmp/torvel-toolkits-XXXXXX";
  return ::mkdtemp(folder) != nullptr ? fs::path(folder) : fs::path();
}

// What the PRIMARY selection holds (xclip waits for ever for an owner that never answers).
std::string primary_text() {
  testing::ProgramOptions options;
  options.args = {"20", "/usr/bin/xclip", "-selection", "primary", "-o"};
  return testing::run_program("/usr/bin/timeout", options).out;
}

// A bullet for each character of `text`, as a password field shows it.
std::string bullets(const std::string& text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size(); at += decode_utf8(text, at).length)
    shown += "\u2022";
  return shown;
}

// One toolkit's window on its desktop, and the dictations made into it as the pipeline makes them:
// the target captured, the text before its caret read, the dictation joined to it and inserted.
class ToolkitDesk {
 public:
  ToolkitDesk(const Desktop& desktop, testing::ToolkitWindow& window, std::string title)
      : desktop_(desktop), window_(window), title_(std::move(title)) {}

  // The target once the window is in front and its focused field checks as `password` (or the
  // last one captured when it never does).
  InsertionTarget target(bool password) {
    InsertionTarget target;
    apps::wait_until(
        [&] {
          target = capture_dictation_target(desktop_);
          return in_front(target) && target.password_field == password;
        },
        20s);
    return target;
  }

  bool in_front(const InsertionTarget& target) const {
    return target.hwnd != 0 && target.window_title &&
           target.window_title->find(title_) != std::string::npos;
  }

  // A dictation of `text` into the focused field, which must check as `password`; the outcome of
  // its insertion.
  Result<InsertOutcome> dictate(std::string_view text, bool password) {
    InsertionTarget into = target(password);
    if (!in_front(into)) return fail("the window never came to the front");
    if (into.password_field != password) {
      return fail(password ? "the password field was taken for an ordinary one"
                           : "the ordinary field was taken for a password field");
    }
    if (password && into.password_unconfirmed) {
      // Typed by the standing rule (no answer from the field), not because the field said so.
      std::printf("the password field gave no answer: typed as one by the rule\n");
    }
    start_text_before_caret_read(desktop_, into);
    stop_text_before_caret_reads();  // the recording gives the read this long and more
    const std::string joined =
        password ? std::string(text) : join_text_before_caret(into, text, JoinForm{});
    return insert_text(desktop_, joined, into);
  }

  // What `field` holds once it is `expected`, or after the paste's time.
  std::string holds(const std::string& field, const std::string& expected) {
    std::string seen;
    apps::wait_until(
        [&] {
          seen = window_.ask("text " + field);
          return seen == expected;
        },
        10s);
    return seen;
  }

 private:
  const Desktop& desktop_;
  testing::ToolkitWindow& window_;
  std::string title_;
};

class DesktopToolkits : public ::testing::TestWithParam<testing::Toolkit> {};

TEST_P(DesktopToolkits, DictationsIntoItsFieldsArriveAsAWriterWouldWriteThem) {
  TORVEL_RUN_IN_ACCESSIBILITY_SESSION();
  const testing::Toolkit& toolkit = GetParam();
  for (const auto& need : toolkit.needs) {
    ASSERT_TRUE(fs::exists(need)) << need << " is missing (scripts/setup.sh installs it)";
  }
  ASSERT_TRUE(fs::exists("/usr/bin/copyq"));
  // The bridge on, as on a user's desktop: Torvel and every program it reads are on the bus.
  unsetenv("NO_AT_BRIDGE");
  const fs::path folder = temporary_folder();
  ASSERT_FALSE(folder.empty());
  // Removed once everything below has ended: CopyQ and the browsers write there as they quit.
  const ScopeExit remove_folder([&] {
    uninstall_log_sink();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  ASSERT_TRUE(install_log_file({.path = folder / "torvel.log", .min_level = LogLevel::Trace}));
  testing::PrivateDisplay display;
  auto made = apps::start_managed_desktop(display);
  ASSERT_TRUE(made) << made.error().message;
  const Desktop desktop = *made;
  testing::CopyQ copyq;
  auto manager = copyq.start(folder / "copyq");
  ASSERT_TRUE(manager) << manager.error().message;
  const std::string users_copy = "copied by the user";
  ASSERT_TRUE(apps::put_clipboard_text(users_copy));
  ASSERT_TRUE(apps::wait_until(
      [&] {
        return copyq.command({"read", "0"}).out == users_copy;
      },
      20s));

  testing::ToolkitWindow window(toolkit, folder);
  ASSERT_EQ(window.error(), "");
  ToolkitDesk desk(desktop, window, toolkit.title);
  // The user is in the field: Torvel has heard where the focus is. A page focused as it loads may
  // tell of that focus before its web process tells of any (until then its field gives no answer,
  // and would be typed as a password), so the focus comes there once more from another field.
  ASSERT_TRUE(apps::wait_until(
      [&] {
        const InsertionTarget front = capture_dictation_target(desktop);
        if (desk.in_front(front) && !front.password_field) return true;
        (void)window.ask("focus notes");
        (void)window.ask("focus plain");
        return false;
      },
      60s))
      << "the ordinary field never answered the password check";
  // Each case runs to its end or its first fatal failure; the next one runs either way.
  [&] {
    SCOPED_TRACE("an ordinary field");
    ASSERT_EQ(window.ask("set plain "), "set");
    auto outcome = desk.dictate("Hello world.", false);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->typed);
    EXPECT_TRUE(outcome->paste_taken);
    EXPECT_EQ(desk.holds("plain", "Hello world."), "Hello world.");
  }();
  [&] {
    SCOPED_TRACE("a password field");
    const std::string password = "Zebra7 Grüße-Pass#9";
    ASSERT_EQ(window.ask("set password "), "set");
    auto outcome = desk.dictate(password, true);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->typed);
    const std::string shown = toolkit.masks_password ? bullets(password) : password;
    EXPECT_EQ(desk.holds("password", shown), shown);
    // The paste before has given the user's copy back by now, or does once its target is quiet.
    EXPECT_EQ(xclip_get_once("UTF8_STRING", users_copy), users_copy);
    EXPECT_EQ(primary_text().find(password), std::string::npos);
    for (const auto& entry : copyq.history()) {
      EXPECT_EQ(entry.find(password), std::string::npos) << "CopyQ holds it: " << entry;
    }
    EXPECT_EQ(apps::read_file(folder / "torvel.log").find(password), std::string::npos);
  }();
  [&] {
    SCOPED_TRACE("an empty field after a field holding text");
    ASSERT_EQ(window.ask("set plain "), "set");
    ASSERT_EQ(window.ask("focus notes"), "focused");
    (void)desk.target(false);  // Torvel has seen the focus there
    ASSERT_EQ(window.ask("focus plain"), "focused");
    auto outcome = desk.dictate("hello world.", false);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(desk.holds("plain", "hello world."), "hello world.");
    EXPECT_EQ(window.ask("text notes"), testing::kToolkitNotes);
  }();
  // The dictation replaces the selection and joins what stands before its start, wherever the
  // caret is (at the selection's end here, as after a selection made left to right).
  struct Selected {
    const char* name;
    std::string text;
    std::string select;
    std::string dictated;
    std::string expected;
  };
  const Selected selections[] = {
      {"the whole text selected", "Old words", "select plain 0 -1", "Hello world.", "Hello world."},
      {"the text after a sentence selected", "Done. old words", "select plain 6 -1", "hello world.",
       "Done. Hello world."},
  };
  for (const auto& row : selections)
    [&] {
      SCOPED_TRACE(row.name);
      ASSERT_EQ(window.ask("set plain " + row.text), "set");
      ASSERT_EQ(window.ask(row.select), "selected");
      auto outcome = desk.dictate(row.dictated, false);
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_EQ(desk.holds("plain", row.expected), row.expected);
    }();
  [&] {
    SCOPED_TRACE("two dictations in a row");
    ASSERT_EQ(window.ask("set plain "), "set");
    auto first = desk.dictate("Done.", false);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_EQ(desk.holds("plain", "Done."), "Done.");
    auto second = desk.dictate("hello world.", false);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(desk.holds("plain", "Done. Hello world."), "Done. Hello world.");
  }();
}

INSTANTIATE_TEST_SUITE_P(Toolkits, DesktopToolkits, ::testing::ValuesIn(testing::toolkit_table()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace torvel::insertion
