#include "insertion/insert_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "fake_desktop.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardFormat;
using platform::ClipboardSnapshot;

class InsertTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TORVEL_KEEP_CLIPBOARD_TEXT");
    fake.windows.windows[5] = {100, "Notes", "/usr/bin/gedit", std::nullopt};
    fake.windows.active = 5;
    fake.clipboard.contents = before;
    // The target fetches the pasted text when it handles Ctrl+V.
    fake.input.on_chord = [this](char letter) {
      if (letter == 'V') {
        pasted = *fake.clipboard.read_text();
        ++fake.clipboard.taken;
      }
    };
  }
  void TearDown() override { unsetenv("TORVEL_KEEP_CLIPBOARD_TEXT"); }

  InsertionTarget target(platform::WindowHandle hwnd = 5) {
    InsertionTarget t;
    t.hwnd = hwnd;
    t.process_id = 100;
    return t;
  }

  FakeDesktop fake;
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
  EXPECT_EQ(fake.windows.activations, 0);  // already in front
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
  }
}

TEST_F(InsertTextTest, FocusIsBroughtBackWithTheFixedWaits) {
  fake.windows.active = 0;
  auto outcome = insert_text(fake.desktop(), "text", target());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(fake.windows.activations, 1);
  // 40 ms after the clipboard, 80 ms after the first attempt.
  EXPECT_EQ(fake.slept(), 120ms);

  FakeDesktop refused;
  refused.windows.windows[5] = {100, "Notes", std::nullopt, std::nullopt};
  refused.windows.refuse_focus = true;
  (void)insert_text(refused.desktop(), "text", target());
  EXPECT_EQ(refused.slept(), 40ms + 80ms + 120ms + 80ms);
}

TEST_F(InsertTextTest, HeldModifiersDelayThePasteAtMost700Ms) {
  fake.input.modifiers_held = true;
  auto outcome = insert_text(fake.desktop(), "text", target());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(fake.input.chords.size(), 1u);
  EXPECT_EQ(fake.slept(), 40ms + 700ms);
}

TEST_F(InsertTextTest, APasteNobodyFetchedIsReported) {
  fake.input.on_chord = nullptr;
  auto outcome = insert_text(fake.desktop(), "text", target());
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->paste_taken);
  EXPECT_TRUE(outcome->clipboard_restored);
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
