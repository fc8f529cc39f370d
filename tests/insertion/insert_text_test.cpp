#include "insertion/insert_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/log.h"
#include "fake_desktop.h"
#include "fixtures/temp_data_folder.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardFormat;
using platform::ClipboardSnapshot;
using platform::FakeClipboard;

class InsertTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TORVEL_KEEP_CLIPBOARD_TEXT");
    fake.windows.windows[5] = {100, "Notes", "/usr/bin/gedit", std::nullopt};
    fake.windows.active = 5;
    fake.clipboard.contents = before;
    // The target fetches the pasted text when it handles Ctrl+V.
    fake.input.on_chord = [this](char letter) {
      if (letter == 'V') pasted = fake.clipboard.fetch(kTarget);
    };
    fake.input.on_keys = [this](const platform::KeyChord&) { keys_at = fake.clock; };
  }
  void TearDown() override { unsetenv("TORVEL_KEEP_CLIPBOARD_TEXT"); }

  InsertionTarget target(platform::WindowHandle hwnd = 5) {
    InsertionTarget t;
    t.hwnd = hwnd;
    t.process_id = 100;
    return t;
  }

  static constexpr platform::ClientIdentity kTarget{0, 100};
  static constexpr platform::ClientIdentity kManager{0, 200};

  FakeDesktop fake;
  std::chrono::steady_clock::time_point keys_at{};
  ClipboardSnapshot before{
      {ClipboardFormat{"UTF8_STRING", "UTF8_STRING", 8, "earlier"},
       ClipboardFormat{"image/png", "image/png", 8, std::string("\x89PNG", 4)}}};
  std::optional<std::string> pasted;
};

TEST_F(InsertTextTest, PastesTheUntrimmedTextAndRestoresEveryFormat) {
  auto outcome = insert_text(fake.desktop(), "  hello world ", target());
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->paste_taken);
  EXPECT_TRUE(outcome->clipboard_restored);
  EXPECT_EQ(pasted, "  hello world ");
  EXPECT_EQ(fake.input.chords, std::vector<char>{'V'});
  EXPECT_EQ(fake.clipboard.contents, before);
  // Put back once the target is done reading (a browser reads again after a pause).
  EXPECT_EQ(fake.clipboard.restored_after, kTarget);
  EXPECT_EQ(fake.windows.activations, 0);  // already in front
}

TEST_F(InsertTextTest, TheStartLineNamesTheTitleAndTheBrowserHostRight) {
  testing::TempDataFolder folder;
  ASSERT_TRUE(install_log_file(folder.file("torvel.log")).has_value());
  auto t = target();
  t.browser_url = "https://docs.example.org/page";
  auto outcome = insert_text(fake.desktop(), "hello", t);
  uninstall_log_sink();
  ASSERT_TRUE(outcome) << outcome.error().message;
  const std::string log = folder.read("torvel.log");
  EXPECT_NE(log.find("window_title_present=true browser_host=\"docs.example.org\""),
            std::string::npos)
      << log;
}

TEST_F(InsertTextTest, BlankTextTouchesNothing) {
  auto outcome = insert_text(fake.desktop(), " \n\t ", target());
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->attempted);
  EXPECT_EQ(fake.clipboard.writes, 0);
  EXPECT_TRUE(fake.input.chords.empty());
}

TEST_F(InsertTextTest, AnEmptyClipboardIsEmptyAgainAfterwards) {
  fake.clipboard.contents = {};
  auto outcome = insert_text(fake.desktop(), "text", target());
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->clipboard_restored);
  EXPECT_TRUE(fake.clipboard.contents.formats.empty());
}

TEST_F(InsertTextTest, KeepVariableMustBeExactlyOne) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"true", false}, {"yes", false}, {" 1", false}};
  for (const auto& [value, kept] : cases) {
    fake.clipboard.contents = before;
    setenv("TORVEL_KEEP_CLIPBOARD_TEXT", value, 1);
    auto outcome = insert_text(fake.desktop(), "dictated", target());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->clipboard_restored, !kept) << value;
    EXPECT_EQ(*fake.clipboard.read_text(), kept ? "dictated" : "earlier") << value;
  }
}

TEST_F(InsertTextTest, FailuresRestoreTheClipboardAndSayWhy) {
  struct Case {
    std::string name;
    std::function<void(FakeDesktop&)> arrange;
    platform::WindowHandle hwnd;
    std::string error;
  };
  const Case cases[] = {
      {"no target", [](FakeDesktop&) {}, 0, "No insertion target window was captured."},
      {"closed", [](FakeDesktop& f) { f.windows.windows.erase(5); }, 5,
       "The window you dictated into has closed. Copy the text or dismiss it."},
      {"focus refused",
       [](FakeDesktop& f) {
         f.windows.active = 0;
         f.windows.refuse_focus = true;
       },
       5,
       "Torvel could not bring the window back to the front to paste. Click into it and try "
       "again, or copy the text."},
      {"keys lost", [](FakeDesktop& f) { f.input.events_sent = 2; }, 5,
       "Failed to dispatch Ctrl+V. Sent 2/4 input events."},
  };
  for (const auto& c : cases) {
    FakeDesktop local;
    local.windows.windows[5] = {100, "Notes", "/usr/bin/gedit", std::nullopt};
    local.windows.active = 5;
    local.clipboard.contents = before;
    c.arrange(local);
    auto outcome = insert_text(local.desktop(), "text", target(c.hwnd));
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().message, c.error) << c.name;
    EXPECT_EQ(local.clipboard.contents, before) << c.name;
    // Nothing is reading a paste: back at once.
    EXPECT_FALSE(local.clipboard.restored_after) << c.name;
  }
}

TEST_F(InsertTextTest, FocusIsBroughtBackWithTheFixedWaits) {
  fake.windows.active = 0;
  auto outcome = insert_text(fake.desktop(), "text", target());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(fake.windows.activations, 1);
  // 80 ms after the first attempt.
  EXPECT_EQ(keys_at - std::chrono::steady_clock::time_point{}, 80ms);

  FakeDesktop refused;
  refused.windows.windows[5] = {100, "Notes", std::nullopt, std::nullopt};
  refused.windows.refuse_focus = true;
  (void)insert_text(refused.desktop(), "text", target());
  EXPECT_EQ(refused.slept(), 80ms + 120ms + 80ms);
}

// The target still in front gets the keys as soon as the clipboard holds the text: nothing waits
// in between.
TEST_F(InsertTextTest, TheTargetInFrontGetsTheKeysAtOnce) {
  auto outcome = insert_text(fake.desktop(), "text", target());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(fake.input.chords, std::vector<char>{'V'});
  EXPECT_EQ(keys_at - std::chrono::steady_clock::time_point{}, 0ms);
}

TEST_F(InsertTextTest, HeldModifiersDelayThePasteAtMost700Ms) {
  fake.input.modifiers_held = true;
  auto outcome = insert_text(fake.desktop(), "text", target());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(fake.input.chords.size(), 1u);
  EXPECT_EQ(keys_at - std::chrono::steady_clock::time_point{}, 700ms);
}

// Only the target's own fetch after the keys counts; a paste nobody (else) fetched is an error,
// and the text stays on the clipboard instead of the earlier contents coming back.
TEST_F(InsertTextTest, OnlyTheTargetsOwnFetchAfterTheKeysCountsAsThePaste) {
  struct Case {
    std::string name;
    std::function<void(FakeDesktop&)> arrange;
    bool taken;
  };
  const Case cases[] = {
      {"the target fetches", [](FakeDesktop&) {}, true},
      {"nobody fetches", [](FakeDesktop& f) { f.input.on_chord = nullptr; }, false},
      {"only a clipboard manager fetches",
       [](FakeDesktop& f) { f.input.on_chord = [&f](char) { (void)f.clipboard.fetch(kManager); }; },
       false},
      {"the target read the new clipboard before the keys only",
       [](FakeDesktop& f) {
         f.input.on_chord = nullptr;
         f.on_sleep = [&f] {
           if (f.clipboard.served.empty() && f.clipboard.ours && f.input.keys.empty()) {
             (void)f.clipboard.fetch(kTarget);
           }
         };
       },
       false},
      {"a manager first, then the target",
       [](FakeDesktop& f) {
         f.input.on_chord = [&f](char) {
           (void)f.clipboard.fetch(kManager);
           (void)f.clipboard.fetch(kTarget);
         };
       },
       true},
      {"the hotkey's Super key is still held: the keys do not paste",
       [](FakeDesktop& f) {
         f.input.modifiers_held = true;
         f.input.on_chord = nullptr;
       },
       false},
  };
  for (const auto& c : cases) {
    FakeDesktop local;
    local.windows.windows[5] = {100, "Notes", "/usr/bin/gedit", std::nullopt};
    local.windows.active = 5;
    local.clipboard.contents = before;
    local.input.on_chord = [&local](char letter) {
      if (letter == 'V') (void)local.clipboard.fetch(kTarget);
    };
    c.arrange(local);
    auto outcome = insert_text(local.desktop(), "dictated", target());
    EXPECT_EQ(outcome.has_value(), c.taken) << c.name;
    if (c.taken) {
      EXPECT_TRUE(outcome->paste_taken) << c.name;
      EXPECT_EQ(local.clipboard.contents, before) << c.name;
    } else {
      EXPECT_EQ(outcome.error().message,
                "The target window did not take the pasted text after Ctrl+V. The text is still "
                "on the clipboard; paste it by hand or insert it again.")
          << c.name;
      EXPECT_EQ(*local.clipboard.read_text(), "dictated") << c.name;
      EXPECT_EQ(local.clipboard.restores, 0) << c.name;
    }
  }
}

// A program may read the clipboard again shortly after its paste. The paste is done at its read
// (the dictation need not wait); the clipboard keeps the text until the target's requests have
// stopped for the quiet period, and the earlier contents come back only after a longer quiet (the
// program may read in steps that cannot be counted).
TEST_F(InsertTextTest, ThePasteIsDoneAtTheReadAndTheTextStaysUntilTheTargetIsQuiet) {
  auto outcome = insert_text(fake.desktop(), "dictated", target());
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(pasted, "dictated");
  EXPECT_LT(outcome->watch.waited, kQuietPeriod);
  EXPECT_EQ(fake.clipboard.held_for, kTarget);
  EXPECT_EQ(fake.clipboard.held_quiet, kQuietPeriod);
  EXPECT_EQ(fake.clipboard.restored_after, kTarget);
  EXPECT_EQ(fake.clipboard.restore_quiet, kRestoreQuiet);
  EXPECT_EQ(fake.clipboard.contents, before);
}

// Terminals paste with their own keys; xterm-style ones paste PRIMARY, which holds the text for
// the paste and gets its earlier contents back.
TEST_F(InsertTextTest, TerminalsGetTheirOwnPasteKeys) {
  struct Case {
    platform::WindowClass window_class;
    platform::KeyChord keys;
    bool primary;
  };
  const Case cases[] = {
      {{"gedit", "Gedit"}, {true, false, "v"}, false},
      {{"xfce4-terminal", "Xfce4-terminal"}, {true, true, "v"}, false},
      {{"gnome-terminal-server", "Gnome-terminal"}, {true, true, "v"}, false},
      {{"Alacritty", "Alacritty"}, {true, true, "v"}, false},
      {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, {true, true, "v"}, false},
      {{"xterm", "XTerm"}, {false, true, "Insert"}, true},
      {{"urxvt", "URxvt"}, {false, true, "Insert"}, true},
  };
  for (const auto& c : cases) {
    FakeDesktop local;
    local.windows.windows[5] = {100, "shell", "/usr/bin/x", std::nullopt, c.window_class};
    local.windows.active = 5;
    local.clipboard.contents = before;
    const auto selected = FakeClipboard::text_snapshot("selected in another window");
    local.primary.contents = selected;
    std::optional<std::string> got;
    local.input.on_keys = [&](const platform::KeyChord&) {
      got = (c.primary ? local.primary : local.clipboard).fetch(kTarget);
    };
    auto outcome = insert_text(local.desktop(), "ls -la", target());
    ASSERT_TRUE(outcome) << c.window_class.name << ": " << outcome.error().message;
    ASSERT_EQ(local.input.keys.size(), 1u) << c.window_class.name;
    EXPECT_EQ(local.input.keys[0], c.keys) << c.window_class.name;
    EXPECT_EQ(got, "ls -la") << c.window_class.name;
    EXPECT_EQ(local.clipboard.contents, before) << c.window_class.name;
    EXPECT_EQ(local.primary.contents, selected) << c.window_class.name;
    EXPECT_EQ(local.primary.writes, c.primary ? 1 : 0) << c.window_class.name;
  }
}

// Chromium reads the text once in its window's process on Ctrl+V whether or not the page pastes;
// only the page's read after it makes a paste, and the paste is done a while after that read.
TEST_F(InsertTextTest, ABrowserPastesOnlyWhenItsPageReadsTheText) {
  for (const int page_reads : {0, 1}) {
    FakeDesktop local;
    local.windows.windows[5] = {100, "page", "/usr/lib/chromium/chromium", std::nullopt,
                                platform::WindowClass{"chromium", "Chromium"}};
    local.windows.active = 5;
    local.clipboard.contents = before;
    local.input.on_keys = [&](const platform::KeyChord&) {
      for (int read = 0; read < 1 + page_reads; ++read)
        local.clipboard.fetch(kTarget);
    };
    auto outcome = insert_text(local.desktop(), "dictated", target());
    if (page_reads == 0) {
      ASSERT_FALSE(outcome);
      EXPECT_NE(outcome.error().message.find("did not take the pasted text"), std::string::npos);
      EXPECT_EQ(*local.clipboard.read_text(), "dictated");
    } else {
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_EQ(outcome->watch.fetches, 2);
      // The browser checks afterwards that the clipboard still holds what its page read: the
      // text stays until it has been quiet for a while, and then the paste is complete, so the
      // earlier contents come back after that same while.
      EXPECT_EQ(local.clipboard.held_for, kTarget);
      EXPECT_EQ(local.clipboard.held_quiet, kBrowserQuietPeriod);
      EXPECT_EQ(local.clipboard.restored_after, kTarget);
      EXPECT_EQ(local.clipboard.restore_quiet, kBrowserQuietPeriod);
      EXPECT_EQ(local.clipboard.contents, before);
    }
  }
}

// Dictations are offered marked for clipboard managers to skip; the earlier contents put back are
// the user's own and carry no mark.
TEST_F(InsertTextTest, OfferedContentsAreMarkedTransient) {
  bool transient_during_paste = false;
  fake.input.on_chord = [&](char) {
    transient_during_paste = fake.clipboard.transient;
    (void)fake.clipboard.fetch(kTarget);
  };
  ASSERT_TRUE(insert_text(fake.desktop(), "secret words", target()));
  EXPECT_TRUE(transient_during_paste);
  EXPECT_FALSE(fake.clipboard.transient);
}

TEST_F(InsertTextTest, AClipboardThatCannotBeSetFailsBeforeAnyKey) {
  fake.clipboard.set_failure = "Another program kept the clipboard.";
  auto outcome = insert_text(fake.desktop(), "text", target());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message,
            "Failed to prepare pending text for insertion: Another program kept the clipboard.");
  EXPECT_TRUE(fake.input.chords.empty());
}

TEST_F(InsertTextTest, AnUnreadableClipboardIsNotOverwrittenWithAGuess) {
  fake.clipboard.snapshot_failure = "The clipboard owner did not say what it holds.";
  auto outcome = insert_text(fake.desktop(), "text", target());
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->clipboard_restored);
  EXPECT_EQ(fake.clipboard.restores, 0);
}

}  // namespace
}  // namespace torvel::insertion
