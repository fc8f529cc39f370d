// Text for a password field and Debian's clipboard managers: a dictation into a real GTK password
// entry is typed and never reaches CopyQ's history or the clipboard; a password copied from the
// pill stays out of CopyQ's history and is not handed to the desktop's manager (xfsettingsd) when
// Torvel quits, while an ordinary copy is both; an ordinary dictation's paste stays out of CopyQ's
// history while the user's own clipboard, put back, is recorded again. A password entry dictated
// into right after a dictation elsewhere is recognised every time, and its typing stops when the
// focus leaves it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "core/file_io.h"
#include "desktop_apps.h"
#include "desktop_session.h"
#include "fixtures/accessible_desktop.h"
#include "fixtures/clipboard_managers.h"
#include "fixtures/private_display.h"
#include "insertion/insert_text.h"
#include "insertion/log_text.h"
#include "insertion/post_watch.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The history entries that contain `text`.
std::vector<std::string> entries_with(const testing::CopyQ& copyq, const std::string& text) {
  std::vector<std::string> found;
  for (auto& entry : copyq.history()) {
    if (entry.find(text) != std::string::npos) found.push_back(std::move(entry));
  }
  return found;
}

// What CopyQ kept with its newest entry (its formats), to tell where a leaked text came from.
std::string newest_entry_formats(const testing::CopyQ& copyq) {
  return "newest entry's formats: " + copyq.command({"read", "?", "0"}).out;
}

fs::path temporary_folder() {
  char folder[] = "/tmp/torvel-password-clipboard-XXXXXX";
  return ::mkdtemp(folder) != nullptr ? fs::path(folder) : fs::path();
}

// Characters the layout lacks are typed through a spare key lent for the moment (the euro sign
// and umlauts on the US layout, Latin letters on the Russian one, and more of them than there
// are spare keys); every row is typed with Caps Lock off and on, which must not change what
// arrives, also for the lent keys (a program applies Caps Lock to a key whose type leaves it out).
TEST(DesktopPassword, ADictationIntoAPasswordFieldIsTypedAndNoClipboardManagerSeesIt) {
  TORVEL_RUN_IN_ACCESSIBILITY_SESSION();
  for (const char* program : {"copyq", "setxkbmap", "xdotool", "xclip"}) {
    if (!fs::exists(fs::path("/usr/bin") / program)) GTEST_SKIP() << "needs " << program;
  }
  testing::PrivateDisplay display;
  auto made = apps::start_managed_desktop(display);
  ASSERT_TRUE(made) << made.error().message;
  const Desktop desktop = *made;
  const fs::path folder = temporary_folder();
  ASSERT_FALSE(folder.empty());
  testing::CopyQ copyq;
  auto manager = copyq.start(folder / "copyq");
  ASSERT_TRUE(manager) << manager.error().message;

  struct Case {
    const char* layout;
    std::string password;
  };
  const Case cases[] = {
      {"us", "Tr0ub4dor&3 ~ Grüße 5€!"},
      {"us", "MiXeD-case_Pass#9"},
      {"us", "äöü"},
      {"ru", "Sam-Secret 42 пароль!"},
      {"ru", "Zebra7 Äpfel-ß_9€!"},
      // More characters missing from the layout than it has spare keys.
      {"us",
       "Kanji: 一二三四五六七八九十百千万円年月日時分秒東西南北上下左右前後山川田林森花"
       "草木水火土金石雨雪風空海天"},
  };
  for (const auto& row : cases) {
    for (const bool caps_lock : {false, true}) {
      SCOPED_TRACE(std::string(row.layout) + (caps_lock ? " with Caps Lock" : "") + ": " +
                   row.password);
      ASSERT_TRUE(display.run("setxkbmap", {row.layout}));
      const std::string users_copy = std::string("copied by the user on ") + row.layout;
      ASSERT_TRUE(apps::put_clipboard_text(users_copy));
      ASSERT_TRUE(apps::wait_until(
          [&] {
            return copyq.command({"read", "0"}).out == users_copy;
          },
          20s));
      const std::size_t entries_before = copyq.history().size();

      EntryWindow entry("", true);
      ASSERT_NE(entry.window(), 0u);
      // The entry is in front with the focus once the accessibility bus reports its role.
      InsertionTarget target;
      ASSERT_TRUE(apps::wait_until(
          [&] {
            target = capture_dictation_target(desktop);
            return target.hwnd == entry.window() && target.password_field;
          },
          90s))
          << "the password entry never reported its role";
      if (caps_lock) {
        ASSERT_TRUE(display.run("xdotool", {"key", "Caps_Lock"}));
      }

      auto outcome = insert_text(desktop, row.password, target);
      if (caps_lock) {
        ASSERT_TRUE(display.run("xdotool", {"key", "Caps_Lock"}));
      }
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_TRUE(outcome->typed);
      EXPECT_EQ(entry.text(), row.password);
      EXPECT_EQ(xclip_get("UTF8_STRING"), users_copy);
      EXPECT_EQ(entries_with(copyq, row.password), std::vector<std::string>{})
          << newest_entry_formats(copyq);
      EXPECT_EQ(copyq.history().size(), entries_before);
      entry.close();
    }
  }
  ASSERT_TRUE(display.run("setxkbmap", {"us"}));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// A dictation into a plain field, then 1.5 to 3 s later one into a password entry: the first
// dictation's post-insertion watch is still reading the plain field through the accessibility bus
// when the second checks its field. Every time the password entry is recognised, and its text
// typed. The plain field is a GTK entry, one whose program is busy for a while right after the
// paste (the watch's read of it then waits for an answer that does not come in time, and so does
// the check behind it: not knowing, it takes the field for a password field), and a Chromium text
// area below 1,500 paragraphs.
TEST(DesktopPassword, APasswordFieldRightAfterAnotherDictationIsRecognised) {
  TORVEL_RUN_IN_ACCESSIBILITY_SESSION();
  testing::PrivateDisplay display;
  auto made = apps::start_managed_desktop(display);
  ASSERT_TRUE(made) << made.error().message;
  const Desktop desktop = *made;
  const fs::path folder = temporary_folder();
  ASSERT_FALSE(folder.empty());
  EntryWindow entry("");
  ASSERT_NE(entry.window(), 0u);
  EntryWindow secret("", true);
  ASSERT_NE(secret.window(), 0u);

  // Brings a window to the front and waits until the check of its field gives `password`.
  const auto dictation_target_in = [&](platform::WindowHandle window, bool password) {
    InsertionTarget target;
    const bool ready = apps::wait_until(
        [&] {
          if (desktop.windows->active_window() != window) {
            (void)desktop.windows->activate_window(window);
            return false;
          }
          target = capture_dictation_target(desktop);
          return target.hwnd == window && target.password_field == password;
        },
        90s);
    return ready ? std::optional(target) : std::nullopt;
  };

  struct Case {
    const char* name;
    bool chromium;
    int busy_ms;  // the plain field's program does nothing for so long after the paste
  };
  const Case cases[] = {{"GTK entry", false, 0},
                        {"GTK entry busy after the paste", false, 3500},
                        {"Chromium text area below a long page", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ChildProcess> browser;
    platform::WindowHandle plain = 0;
    if (!c.chromium) {
      plain = entry.window();
    } else {
      if (!fs::exists("/usr/bin/chromium")) {
        ADD_FAILURE() << "chromium is not installed (scripts/setup.sh installs it)";
        continue;
      }
      const fs::path page = folder / "page.html";
      ASSERT_TRUE(write_file_atomically(page, testing::page_with_text_area(1500, "Notes")));
      auto started = testing::start_chromium(display.name(), page, folder / "profile");
      ASSERT_TRUE(started) << started.error().message;
      browser.emplace(std::move(*started));
      // Its window is in front once its text area reads through the bus.
      apps::wait_until(
          [&] {
            const InsertionTarget front = capture_window_in_front(desktop);
            if (front.hwnd == 0 || front.hwnd == secret.window()) return false;
            auto field = desktop.accessibility->focused_text(front.hwnd, front.process_id);
            if (!field || !field->text.starts_with("Notes")) return false;
            plain = front.hwnd;
            return true;
          },
          90s);
    }
    ASSERT_NE(plain, 0u) << "the plain field never showed";

    constexpr int kRounds = 20;
    int recognised = 0;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round + 1));
      // The first dictation, and its watch reading the plain field.
      if (!c.chromium) {
        ASSERT_EQ(entry.ask("set "), "set");
      }
      const auto first = dictation_target_in(plain, false);
      ASSERT_TRUE(first) << "the plain field never came to the front as an ordinary field";
      const std::string words = " plain words " + std::to_string(round);
      const auto pasted = insert_text(desktop, words, *first);
      ASSERT_TRUE(pasted) << pasted.error().message;
      const auto dictated_at = std::chrono::steady_clock::now();
      if (c.busy_ms > 0) {
        ASSERT_EQ(entry.ask("stall " + std::to_string(c.busy_ms)), "stalling");
      }
      std::atomic<bool> stop{false};
      std::thread watch([&] {
        run_post_insertion_watch(
            desktop, words, *first, WatchTimings{},
            [](std::string_view, std::string_view, const std::vector<std::string>&) {}, &stop);
      });

      // The user moves to the password entry and dictates 1.5 to 3 s after the first text.
      ASSERT_EQ(secret.ask("set "), "set");
      const auto pause = 1500ms + (round % 8) * 200ms;
      (void)desktop.windows->activate_window(secret.window());
      apps::wait_until([&] { return desktop.windows->active_window() == secret.window(); }, 30s);
      std::this_thread::sleep_until(dictated_at + pause);
      const InsertionTarget second = capture_dictation_target(desktop);
      EXPECT_EQ(second.hwnd, secret.window());
      EXPECT_TRUE(second.password_field) << "the password entry was taken for an ordinary field";
      if (second.password_field) {
        ++recognised;
        const std::string password = "Zebra7 apfel" + std::to_string(round);
        const auto typed = insert_text(desktop, password, second);
        ASSERT_TRUE(typed) << typed.error().message;
        EXPECT_TRUE(typed->typed);
        EXPECT_EQ(secret.text(), password);
      }
      stop = true;
      watch.join();
    }
    std::printf("%s, then the password entry: recognised %d of %d\n", c.name, recognised, kRounds);
    if (browser) browser->terminate(5s);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// Halfway through a password's typing (its characters go through lent key codes, so the typing
// lasts), the focus moves on: to a window that opens and takes it, or to the field below the
// password field in the same window (an ordinary one, or a second password field), which only
// the accessibility bus tells apart. The typing stops there, no other field gets a key, and the
// rest stays with the caller.
TEST(DesktopPassword, TypingStopsWhenTheFocusLeavesThePasswordFieldHalfway) {
  TORVEL_RUN_IN_ACCESSIBILITY_SESSION();
  testing::PrivateDisplay display;
  auto made = apps::start_managed_desktop(display);
  ASSERT_TRUE(made) << made.error().message;
  const Desktop desktop = *made;
  const std::string password = "ab一二三四五六七八九十百千万円年月日時分秒東西南北上下左右前後";
  struct Case {
    const char* name;
    EntryWindow::Below below;  // the field below the password entry
    bool to_field_below;       // the focus moves there, else to a window that opens
  };
  const Case cases[] = {{"a window that opens", EntryWindow::Below::Plain, false},
                        {"the plain field below", EntryWindow::Below::Plain, true},
                        {"the password field below", EntryWindow::Below::Password, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntryWindow form("", true, c.below);
    ASSERT_NE(form.window(), 0u);
    InsertionTarget target;
    ASSERT_TRUE(apps::wait_until(
        [&] {
          target = capture_dictation_target(desktop);
          return target.hwnd == form.window() && target.password_field &&
                 !target.password_unconfirmed;
        },
        90s))
        << "the password entry never reported its role";

    std::optional<EntryWindow> thief;
    std::atomic<bool> moved = false;
    std::thread helper([&] {
      if (!apps::wait_until([&] { return form.ask("text").size() >= 4; }, 60s)) return;
      if (c.to_field_below) {
        moved = form.ask("focus plain") == "focused";
      } else {
        thief.emplace("");
        moved = thief->window() != 0;
      }
    });
    std::string untyped;
    auto outcome = insert_text(desktop, password, target, &untyped);
    helper.join();
    ASSERT_TRUE(moved);
    ASSERT_FALSE(outcome) << "the whole password was typed before the focus moved";
    EXPECT_EQ(outcome.error().message, kPasswordTypingStopped);
    EXPECT_EQ(form.ask("plain"), "");
    if (thief) {
      EXPECT_EQ(thief->text(), "");
    }
    const std::string typed = form.text();
    EXPECT_GE(typed.size(), 4u);
    EXPECT_EQ(typed + untyped, password);
    if (thief) thief->close();
    form.close();
  }
}

// CopyQ and xfsettingsd on the test display, and the devtool that stands for Torvel.
class DesktopPasswordManagers : public ::testing::Test {
 protected:
  void SetUp() override {
    TORVEL_REQUIRE_DISPLAY();
    if (!fs::exists(devtool)) GTEST_SKIP() << "torvel_devtool is not built";
    for (const char* program : {"copyq", "xfsettingsd"}) {
      if (!fs::exists(fs::path("/usr/bin") / program)) GTEST_SKIP() << "needs " << program;
    }
    folder = temporary_folder();
    ASSERT_FALSE(folder.empty());
    auto copyq_started = copyq.start(folder / "copyq");
    ASSERT_TRUE(copyq_started) << copyq_started.error().message;
    auto xfsettingsd_started = xfsettingsd.start(folder / "xfsettingsd");
    ASSERT_TRUE(xfsettingsd_started) << xfsettingsd_started.error().message;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }

  const fs::path devtool = fs::path(TORVEL_TEST_BUILD_DIR) / "tools/devtool/torvel_devtool";
  fs::path folder;
  testing::CopyQ copyq;
  testing::XfceClipboardManager xfsettingsd;
};

// What each way out of the program leaves behind, with CopyQ and xfsettingsd running: the
// devtool's command runs, holds the clipboard a moment and hands it over as Torvel does when it
// quits. A password copied from the pill reaches neither manager and is gone with the program; an
// ordinary copy (the control) reaches both; a password typed into its field leaves the user's own
// clipboard as it was.
TEST_F(DesktopPasswordManagers, APasswordReachesNoClipboardManagerThroughACopyOrTheHandOver) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the text
    bool password_entry;            // the command types into a password entry in front
    bool in_history;                // CopyQ records the text
    bool handed_over;               // xfsettingsd serves the text once the devtool has gone
  };
  const Case cases[] = {
      {"password copied from the pill", {"copy", "--secret"}, false, false, false},
      {"ordinary copy", {"copy"}, false, true, true},
      {"password typed into its field", {"insert", "--password"}, true, false, false},
  };
  const std::string users_copy = "the user's own copy";
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A text of its own for each row: CopyQ moves a text it holds already to the top.
    const std::string secret = "DICTATED-SECRET-4711-" + std::to_string(++row);
    ASSERT_TRUE(apps::put_clipboard_text(users_copy));
    ASSERT_TRUE(apps::wait_until(
        [&] {
          return copyq.command({"read", "0"}).out == users_copy;
        },
        20s));
    std::optional<EntryWindow> entry;
    if (c.password_entry) {
      entry.emplace("", true);
      ASSERT_NE(entry->window(), 0u);
    }
    testing::ProgramOptions options;
    options.args = {c.args[0], "--text", secret};
    options.args.insert(options.args.end(), c.args.begin() + 1, c.args.end());
    options.args.insert(options.args.end(), {"--hold-ms", "1500", "--hand-over"});
    auto run = testing::run_program(devtool, options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    if (entry) {
      EXPECT_EQ(entry->text(), secret);
    }
    // CopyQ reads every new clipboard at once: well within the hold, as the ordinary copy shows.
    if (c.in_history) {
      EXPECT_TRUE(apps::wait_until([&] { return entries_with(copyq, secret).size() == 1; }, 20s));
    } else {
      EXPECT_EQ(entries_with(copyq, secret), std::vector<std::string>{})
          << newest_entry_formats(copyq);
    }
    if (c.handed_over) {
      EXPECT_NE(run.out.find("{\"handedOver\":true}"), std::string::npos) << run.out;
      EXPECT_EQ(xclip_get("UTF8_STRING"), secret);
    } else if (c.password_entry) {
      EXPECT_EQ(xclip_get("UTF8_STRING"), users_copy);
    } else {
      EXPECT_NE(run.out.find("{\"handedOver\":false}"), std::string::npos) << run.out;
      EXPECT_EQ(xclip_get("UTF8_STRING"), "");
      EXPECT_EQ(xclip_get("TARGETS"), "");
    }
    if (entry) entry->close();
  }
}

// A password another program copied (marked as password managers do) that comes back after a
// dictation's paste keeps its marks: CopyQ leaves it out, and it is not handed to xfsettingsd
// when the program quits, while the dictation itself pastes as usual.
TEST_F(DesktopPasswordManagers, APasswordPutBackAfterAPasteKeepsItsMarks) {
  auto desktop = current_desktop();
  ASSERT_TRUE(desktop) << desktop.error().message;

  // This process stands for the password manager.
  const std::string secret = "MANAGER-SECRET-8812";
  ASSERT_TRUE(desktop->clipboard->set_text(secret, platform::ClipboardUse::Secret));
  EntryWindow entry("");
  ASSERT_NE(entry.window(), 0u);
  testing::ProgramOptions options;
  options.args = {"insert", "--text", "ordinary words", "--hand-over"};
  auto run = testing::run_program(devtool, options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(entry.text(), "ordinary words");
  EXPECT_NE(run.out.find("{\"handedOver\":false}"), std::string::npos) << run.out;
  EXPECT_EQ(xclip_get("UTF8_STRING"), "");
  EXPECT_EQ(entries_with(copyq, secret), std::vector<std::string>{}) << newest_entry_formats(copyq);
  entry.close();
}

// The formats a clipboard offers, sorted, without the ones the selection protocol itself answers.
std::vector<std::string> offered_formats(const std::string& targets) {
  std::vector<std::string> formats;
  for (std::string_view word : split_words(targets)) {
    const std::string format(word);
    if (format == "TARGETS" || format == "TIMESTAMP" || format == "MULTIPLE" ||
        format == "SAVE_TARGETS") {
      continue;
    }
    formats.push_back(format);
  }
  std::sort(formats.begin(), formats.end());
  return formats;
}

// An ordinary dictation pastes through the clipboard marked for every manager: CopyQ, which
// honours only its own mark, leaves the dictated text out of its history. The user's own
// clipboard (copied from a GTK entry, in its several formats), put back after the paste, offers
// exactly its own formats with their contents, so CopyQ records it again.
TEST_F(DesktopPasswordManagers, ADictationStaysOutOfCopyQAndTheUsersClipboardComesBackUnmarked) {
  const std::string users_copy = "the user's own words 5150";
  EntryWindow source(users_copy);
  ASSERT_NE(source.window(), 0u);
  ASSERT_EQ(source.ask("select 0 -1"), "selected");
  testing::ProgramOptions copy;
  copy.args = {"key", "ctrl+c"};
  ASSERT_EQ(testing::run_program("/usr/bin/xdotool", copy).exit_code, 0);
  ASSERT_TRUE(apps::wait_until(
      [&] {
        return copyq.command({"read", "0"}).out == users_copy;
      },
      20s));
  const std::vector<std::string> users_formats = offered_formats(xclip_get("TARGETS"));
  std::map<std::string, std::string> users_contents;
  for (const std::string& format : users_formats)
    users_contents[format] = xclip_get(format);
  // Out of CopyQ's history again: only the copy put back after the paste can bring it back.
  ASSERT_EQ(copyq.command({"remove", "0"}).exit_code, 0);
  ASSERT_TRUE(apps::wait_until([&] { return entries_with(copyq, users_copy).empty(); }, 20s));

  EntryWindow entry("");
  ASSERT_NE(entry.window(), 0u);
  const std::string dictated = "ordinary dictated words 6262";
  testing::ProgramRun run;
  std::thread dictation([&] {
    testing::ProgramOptions options;
    options.args = {"insert", "--text", dictated, "--hold-ms", "8000"};
    run = testing::run_program(devtool, options);
  });
  EXPECT_TRUE(apps::wait_until([&] { return entry.text() == dictated; }, 30s)) << entry.text();
  // Put back by the devtool, which still serves it.
  EXPECT_EQ(xclip_get_once("UTF8_STRING", users_copy), users_copy);
  const std::string restored_targets = xclip_get("TARGETS");
  std::map<std::string, std::string> restored_contents;
  for (const std::string& format : users_formats)
    restored_contents[format] = xclip_get(format);
  dictation.join();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_GT(users_formats.size(), 1u) << "the GTK entry offered one format only";
  EXPECT_EQ(offered_formats(restored_targets), users_formats) << restored_targets;
  EXPECT_EQ(restored_contents, users_contents);

  // CopyQ takes the clipboards in turn: once it holds the one put back, it has seen the paste.
  EXPECT_TRUE(apps::wait_until([&] { return entries_with(copyq, users_copy).size() == 1; }, 20s));
  const auto history = copyq.history();
  std::string shown;
  for (const auto& text : history)
    shown += "\n  " + text;
  EXPECT_EQ(entries_with(copyq, dictated), std::vector<std::string>{})
      << "CopyQ holds:" << shown << "\nthe clipboard offers: " << xclip_get("TARGETS")
      << "\nas text: " << xclip_get("UTF8_STRING");
  entry.close();
  source.close();
}

}  // namespace
}  // namespace torvel::insertion
