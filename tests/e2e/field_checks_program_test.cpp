// torvel_voice on a desktop with the accessibility bus up, its own windows exposed there by its
// toolkit as on any desktop: the hotkey pressed over its own window, and dictation after
// dictation into a GTK entry, an editor and a password entry, each field asked through the bus
// whether it takes a password. Every ordinary dictation is cleaned up, recorded and shown; every
// password is typed exactly and recorded nowhere; a bus that stops for a moment as a key goes
// down changes none of that.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "e2e/voice_program.h"
#include "fixtures/accessible_desktop.h"
#include "fixtures/toolkit_windows.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

constexpr const char* kHiddenLine = "dictation target is a password field; its text is kept hidden";
constexpr const char* kHeard = "hello world.";
constexpr const char* kHeardAfterASentence = " Hello world.";

// The processes whose parent is `parent`.
std::vector<int> children_of(int parent) {
  std::vector<int> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.find(" Z ", close) != close + 1;
}

class FieldChecksProgram : public testing::VoiceProgramTest {
 protected:
  // The accessibility bus's own daemon, started by its launcher.
  int bus_daemon() const {
    for (int child : children_of(launcher_->pid())) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "dbus-daemon") return child;
    }
    return 0;
  }

  std::uint64_t shown_window(const std::string& title) const {
    const auto found = desktop_.run_on_display(
        "xdotool", {"search", "--all", "--onlyvisible", "--pid", std::to_string(program_->pid()),
                    "--name", "^" + title + "$"});
    if (!found || found->empty()) return 0;
    return std::stoull(found->substr(0, found->find('\n')));
  }

  // An editor showing an empty document, and its window.
  std::uint64_t start_editor() {
    const auto document = desktop_.folder().file("notes.txt");
    std::ofstream(document) << "";
    auto started = testing::start_on_display(std::getenv("DISPLAY"), "mousepad",
                                             {document.string()}, desktop_.folder().file("editor"));
    if (!started) return 0;
    editor_.emplace(std::move(*started));
    std::uint64_t window = 0;
    wait_for(
        [&] {
          const auto found = desktop_.run_on_display(
              "xdotool", {"search", "--onlyvisible", "--pid", std::to_string(editor_->pid()),
                          "--name", "notes"});
          if (!found || found->empty()) return false;
          window = std::stoull(found->substr(0, found->find('\n')));
          return true;
        },
        60s);
    return window;
  }

  void TearDown() override {
    if (editor_) editor_->kill();
    VoiceProgramTest::TearDown();
  }

  std::optional<ChildProcess> editor_;
};

// GTK's bridge serves the program's own windows on the bus from its main thread while the
// program's own reads ask the bus about the window in front: that window, here.
TEST_F(FieldChecksProgram, HotkeyPressesOverTheProgramsOwnWindowLeaveItRunning) {
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  std::uint64_t window = 0;
  ASSERT_TRUE(wait_for([&] { return (window = shown_window("Torvel")) != 0; }, 120s))
      << desktop_.log();
  ASSERT_TRUE(testing::activate_window(desktop_, window));
  for (int press = 1; press <= 50; ++press) {
    SCOPED_TRACE("press " + std::to_string(press));
    const std::size_t starts = count_logged("[INFO] start dictation ok");
    const std::size_t stops = count_logged("[INFO] stop dictation ok");
    ASSERT_TRUE(desktop_.run_on_display("xdotool", {"keydown", "ctrl", "super"}));
    ASSERT_TRUE(wait_for([&] { return count_logged("[INFO] start dictation ok") > starts; }, 60s))
        << desktop_.log();
    ASSERT_TRUE(desktop_.run_on_display("xdotool", {"keyup", "super", "ctrl"}));
    ASSERT_TRUE(wait_for([&] { return count_logged("[INFO] stop dictation ok") > stops; }, 60s))
        << desktop_.log();
    ASSERT_TRUE(alive(program_->pid())) << desktop_.log();
  }
  EXPECT_TRUE(alive(program_->pid()));
}

// One desktop, three fields taking turns: a GTK entry, an editor's document, a password entry
// of a GTK window; 1 to 3 s between one dictation's end and the next one's key.
TEST_F(FieldChecksProgram, DictationsIntoEntriesAnEditorAndAPasswordFieldEachTakeTheirOwnPath) {
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  testing::HomePageReader page(program_->pid());
  ASSERT_TRUE(wait_for([&] { return page.dictations() == 0L; }, 120s))
      << "the home page's statistics never showed 0 dictations";
  insertion::EntryWindow entry("");
  ASSERT_NE(entry.window(), 0u);
  insertion::EntryWindow secret("", true);
  ASSERT_NE(secret.window(), 0u);
  const std::uint64_t editor = start_editor();
  ASSERT_NE(editor, 0u) << "mousepad did not show its window";

  enum class Field { Entry, Editor, Password };
  int ordinary = 0, passwords = 0, late_on_page = 0, not_recorded = 0, hidden_ordinary = 0,
      mistyped = 0, stopped = 0;
  for (int dictation = 0; dictation < 100; ++dictation) {
    SCOPED_TRACE("dictation " + std::to_string(dictation + 1));
    const Field field = static_cast<Field>(dictation % 3);
    const std::uint64_t window = field == Field::Entry    ? entry.window()
                                 : field == Field::Editor ? editor
                                                          : secret.window();
    if (field == Field::Password) {
      ASSERT_EQ(secret.ask("set "), "set");
    }
    ASSERT_TRUE(testing::activate_window(desktop_, window));
    const std::size_t hidden_before = count_logged(kHiddenLine);
    const long recorded_before = recorded_dictations();
    const std::string editor_before =
        field == Field::Editor ? testing::document_text_of(editor_->pid()).value_or("") : "";
    const std::string entry_before = field == Field::Entry ? entry.text() : "";
    bool ended_idle = false;
    dictate(300ms, {}, &ended_idle);
    ASSERT_FALSE(HasFatalFailure());
    // A typing that stopped leaves the rest pending.
    if (!ended_idle) ++stopped;
    const auto done = std::chrono::steady_clock::now();
    const bool hidden = count_logged(kHiddenLine) > hidden_before;
    if (field == Field::Password) {
      ++passwords;
      if (!hidden) ++hidden_ordinary;  // a password handled as ordinary text counts as a fault too
      if (!wait_for([&] { return secret.text() == kHeard; }, 5s)) ++mistyped;
      if (recorded_dictations() != recorded_before) ++not_recorded;
    } else {
      ++ordinary;
      if (hidden) ++hidden_ordinary;
      if (recorded_dictations() != recorded_before + 1) ++not_recorded;
      const long expected = recorded_before + 1;
      if (!wait_for([&] { return page.dictations() == expected; }, 1s)) ++late_on_page;
      // A dictation after a sentence in the same field starts a new one: a space, a capital.
      const auto joined = [](const std::string& before) {
        return before + (before.empty() ? kHeard : kHeardAfterASentence);
      };
      const bool pasted =
          field == Field::Entry
              ? wait_for([&] { return entry.text() == joined(entry_before); }, 5s)
              : wait_for(
                    [&] {
                      return testing::document_text_of(editor_->pid()) == joined(editor_before);
                    },
                    5s);
      if (!pasted) ++mistyped;
    }
    // The next key comes 1 to 3 s after this dictation's end.
    std::this_thread::sleep_until(done + 1000ms + (dictation % 5) * 500ms);
  }
  std::printf(
      "ordinary %d, passwords %d: ordinary handled as a password %d, not recorded or "
      "recorded wrongly %d, late on the home page %d, mistyped %d, typing stopped %d\n",
      ordinary, passwords, hidden_ordinary, not_recorded, late_on_page, mistyped, stopped);
  EXPECT_EQ(hidden_ordinary, 0);
  EXPECT_EQ(not_recorded, 0);
  EXPECT_EQ(late_on_page, 0);
  EXPECT_EQ(mistyped, 0);
  EXPECT_EQ(stopped, 0);
}

// A Qt 5 window (PyQt5) beside the program: its ordinary field and its password field taking
// turns, two dictations each. Qt's bridge reaches the bus through the address the bus's launcher
// names on the display's root window.
TEST_F(FieldChecksProgram, DictationsIntoAQtWindowsFieldsEachTakeTheirOwnPath) {
  const auto& qt = *std::find_if(testing::toolkit_table().begin(), testing::toolkit_table().end(),
                                 [](const auto& toolkit) { return toolkit.name == "qt5"; });
  for (const auto& need : qt.needs)
    ASSERT_TRUE(std::filesystem::exists(need)) << need << " is missing (scripts/setup.sh)";
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  testing::ToolkitWindow window(qt, desktop_.folder().path());
  ASSERT_EQ(window.error(), "");
  ASSERT_NE(window.window(), 0u);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    {
      SCOPED_TRACE("the ordinary field");
      const std::string before = window.ask("text plain");
      ASSERT_EQ(window.ask("focus plain"), "focused");
      ASSERT_TRUE(testing::activate_window(desktop_, window.window()));
      const std::size_t hidden_before = count_logged(kHiddenLine);
      const long recorded_before = recorded_dictations();
      dictate(300ms);
      ASSERT_FALSE(HasFatalFailure());
      const std::string expected = before + (before.empty() ? kHeard : kHeardAfterASentence);
      EXPECT_TRUE(wait_for([&] { return window.ask("text plain") == expected; }, 5s))
          << window.ask("text plain");
      EXPECT_EQ(count_logged(kHiddenLine), hidden_before);
      EXPECT_EQ(recorded_dictations(), recorded_before + 1);
    }
    {
      SCOPED_TRACE("the password field");
      ASSERT_EQ(window.ask("set password "), "set");
      ASSERT_TRUE(testing::activate_window(desktop_, window.window()));
      const std::size_t hidden_before = count_logged(kHiddenLine);
      const long recorded_before = recorded_dictations();
      dictate(300ms);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_TRUE(wait_for([&] { return window.ask("text password") == kHeard; }, 5s))
          << window.ask("text password");
      EXPECT_EQ(count_logged(kHiddenLine), hidden_before + 1);
      EXPECT_EQ(recorded_dictations(), recorded_before);
    }
  }
}

// The accessibility bus stops for 0.6 s as the hotkey goes down (its daemon stopped and continued),
// so the check of the field in front waits on a silent bus: once it answers, the dictation is
// taken for what it is.
TEST_F(FieldChecksProgram, ABusStalledAtKeyDownSwallowsNoOrdinaryDictation) {
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  const int daemon = bus_daemon();
  ASSERT_NE(daemon, 0) << "the accessibility bus daemon was not found";
  insertion::EntryWindow entry("");
  ASSERT_NE(entry.window(), 0u);
  const std::uint64_t editor = start_editor();
  ASSERT_NE(editor, 0u) << "mousepad did not show its window";
  for (int dictation = 0; dictation < 10; ++dictation) {
    SCOPED_TRACE("dictation " + std::to_string(dictation + 1));
    const bool into_entry = dictation % 2 == 0;
    ASSERT_TRUE(testing::activate_window(desktop_, into_entry ? entry.window() : editor));
    if (into_entry) {
      ASSERT_EQ(entry.ask("set "), "set");
    }
    const std::size_t hidden_before = count_logged(kHiddenLine);
    const long recorded_before = recorded_dictations();
    dictate(300ms, [&] {
      ::kill(daemon, SIGSTOP);
      std::this_thread::sleep_for(600ms);
      ::kill(daemon, SIGCONT);
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(count_logged(kHiddenLine), hidden_before)
        << "an ordinary field was taken for a password field";
    EXPECT_EQ(recorded_dictations(), recorded_before + 1);
    if (into_entry) {
      EXPECT_TRUE(wait_for([&] { return entry.text() == kHeard; }, 5s)) << entry.text();
    }
  }
}

}  // namespace
}  // namespace torvel
