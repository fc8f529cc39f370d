/*
 * Drives the registration and the press handling of the recipe picker's global shortcut against
 * fakes. The app state holds the fake shortcut service, registering a hotkey changes that
 * service's list, and the tests read back the list and the lines written to a log file. The press
 * tests also put an opener in the state, and one of them a session lock, and count how often the
 * opener runs.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/recipe_picker_hotkey.h"
#include "core/log.h"
#include "fixtures/temp_data_folder.h"
#include "platform/fake/fakes.h"
#include "shell/fake/fake_app.h"

namespace torvel::app {
namespace {

using platform::FakeGlobalShortcuts;
using platform::Shortcut;
using settings::RecipePickerHotkey;

class RecipePickerHotkeyTest : public ::testing::Test {
 protected:
  // The log sink has to be in place before a test registers anything, because the expected
  // messages are read back from that file. The fake goes into the state under its interface type,
  // while shortcuts_ still points to the same object.
  void SetUp() override {
    ASSERT_TRUE(install_log_file(folder_.file("torvel.log")).has_value());
    app_.state().manage(std::static_pointer_cast<platform::GlobalShortcuts>(shortcuts_));
  }
  void TearDown() override { uninstall_log_sink(); }

  // Reads the file afresh on each call, so a test can look at the log between steps. Text up to
  // and including the first "[INFO] " is cut off. A line without that marker is kept whole, so a
  // message of another level would not match an expected text.
  std::vector<std::string> messages() const {
    std::vector<std::string> lines;
    std::istringstream in(folder_.read("torvel.log"));
    for (std::string line; std::getline(in, line);) {
      const std::string marker = "[INFO] ";
      const auto at = line.find(marker);
      lines.push_back(at == std::string::npos ? line : line.substr(at + marker.size()));
    }
    return lines;
  }

  testing::TempDataFolder folder_;
  shell::FakeApp app_;
  std::shared_ptr<FakeGlobalShortcuts> shortcuts_ = std::make_shared<FakeGlobalShortcuts>();
};

// The values sit at the edges of the accepted ranges: 0x5A is the last letter and 0x5B is refused,
// 0x7B is F12 and 0x7C is refused, 0x40 and 0x2F lie just below the letters and the digits. 0x61
// is lower-case a in ASCII but not a letter key here.
TEST(RecipePickerShortcutKey, SupportedKeys) {
  const std::pair<int, std::optional<std::string>> cases[] = {
      {0x41, "KeyA"},       {0x52, "KeyR"},       {0x5A, "KeyZ"},       {0x30, "Digit0"},
      {0x39, "Digit9"},     {0x70, "F1"},         {0x7B, "F12"},        {0x7C, std::nullopt},
      {0x5B, std::nullopt}, {0x61, std::nullopt}, {0x40, std::nullopt}, {0x2F, std::nullopt},
      {0xBA, std::nullopt}, {-1, std::nullopt},
  };
  for (const auto& [vk, key] : cases) {
    EXPECT_EQ(recipe_picker_shortcut_key(vk), key) << vk;
  }
}

TEST_F(RecipePickerHotkeyTest, DefaultsRegisterCtrlAltR) {
  ASSERT_TRUE(register_recipe_picker_hotkey(app_, RecipePickerHotkey{}, true));
  ASSERT_EQ(shortcuts_->registered.size(), 1u);
  EXPECT_EQ(shortcuts_->registered[0], (Shortcut{true, false, true, "KeyR"}));
  EXPECT_EQ(messages(), std::vector<std::string>{
                            "recipe picker hotkey registered ctrl=true shift=false alt=true "
                            "virtual_key=0x52"});
}

TEST_F(RecipePickerHotkeyTest, UnsupportedCombinationsRegisterNothing) {
  const RecipePickerHotkey cases[] = {
      {true, false, false, 0x5B},   // Win
      {true, false, false, 0x61},   // keypad 1
      {false, false, false, 0x52},  // R without a modifier
      {true, true, true, 0x0D},     // Enter
  };
  for (const auto& hotkey : cases) {
    // Each round starts with a shortcut already in the list, so an empty list afterwards proves
    // that the earlier one was removed although the new one was refused.
    shortcuts_->registered.push_back(Shortcut{true, false, true, "KeyR"});  // an earlier one
    // An unsupported combination counts as success: it leaves a log line, not an error for the
    // caller.
    EXPECT_TRUE(register_recipe_picker_hotkey(app_, hotkey, true));
    EXPECT_TRUE(shortcuts_->registered.empty()) << hotkey.virtual_key;
  }
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "recipe picker hotkey not registered: unsupported virtual_key=0x5B",
                            "recipe picker hotkey not registered: unsupported virtual_key=0x61",
                            "recipe picker hotkey not registered: unsupported virtual_key=0x52",
                            "recipe picker hotkey not registered: unsupported virtual_key=0x0D"}));
}

TEST_F(RecipePickerHotkeyTest, ShiftF5IsRegistered) {
  // Shift alone is enough of a modifier for a function key. 0x74 is four above F1 at 0x70, hence
  // F5.
  ASSERT_TRUE(register_recipe_picker_hotkey(app_, {false, true, false, 0x74}, true));
  EXPECT_EQ(shortcuts_->registered, (std::vector<Shortcut>{{false, true, false, "F5"}}));
  EXPECT_EQ(messages(), std::vector<std::string>{
                            "recipe picker hotkey registered ctrl=false shift=true alt=false "
                            "virtual_key=0x74"});
}

TEST_F(RecipePickerHotkeyTest, DisablingRecipesRemovesTheEarlierShortcut) {
  ASSERT_TRUE(register_recipe_picker_hotkey(app_, RecipePickerHotkey{}, true));
  // The hotkey is still a valid one; the last argument alone turns it off and takes the first
  // registration away.
  ASSERT_TRUE(register_recipe_picker_hotkey(app_, RecipePickerHotkey{}, false));
  EXPECT_TRUE(shortcuts_->registered.empty());
  EXPECT_EQ(messages().back(), "recipe picker hotkey disabled");
}

TEST_F(RecipePickerHotkeyTest, FailedUnregisterIsLoggedAndRegistrationGoesOn) {
  // The failure text reaches the log, and the new shortcut must still be added after it.
  shortcuts_->unregister_failure = "bus gone";
  ASSERT_TRUE(register_recipe_picker_hotkey(app_, RecipePickerHotkey{}, true));
  EXPECT_EQ(shortcuts_->registered.size(), 1u);
  EXPECT_EQ(messages().front(), "recipe picker unregister_all failed error=bus gone (continuing)");
}

TEST_F(RecipePickerHotkeyTest, TakenCombinationIsReportedTheSameWayAtStartAndOnSave) {
  shortcuts_->taken.push_back(Shortcut{true, false, true, "KeyR"});
  auto refused = register_recipe_picker_hotkey(app_, RecipePickerHotkey{}, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Failed to register recipe picker hotkey: Ctrl+Alt+KeyR is held by another program.");
  EXPECT_TRUE(shortcuts_->registered.empty());

  // The apply function hands the error back as an optional and logs it with the given phase. Both
  // phases must carry the message that the direct registration returned.
  for (const char* when : {"setup", "save"}) {
    auto reported = apply_recipe_picker_hotkey(app_, RecipePickerHotkey{}, true, when);
    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(reported->message, refused.error().message);
    EXPECT_EQ(messages().back(), std::string("recipe picker hotkey registration failed during ") +
                                     when + " error=" + refused.error().message);
  }
  // An empty optional means success here. Ctrl+Shift+R is not on the taken list, so it registers
  // even after the refusals.
  EXPECT_FALSE(apply_recipe_picker_hotkey(app_, {true, true, false, 0x52}, true, "save"));
  EXPECT_EQ(shortcuts_->registered.size(), 1u);
}

TEST_F(RecipePickerHotkeyTest, PressOpensThePickerAndReleaseDoesNothing) {
  int opened = 0;
  app_.state().manage(std::make_shared<RecipePickerOpener>(
      RecipePickerOpener{[&opened](shell::App&) { ++opened; }}));
  // Links the fake's press to the function under test, as the fake itself knows nothing of the
  // picker.
  shortcuts_->handler = [this](const Shortcut& shortcut, platform::ShortcutState state) {
    on_recipe_picker_hotkey(app_, shortcut, state);
  };
  ASSERT_TRUE(register_recipe_picker_hotkey(app_, RecipePickerHotkey{}, true));
  const Shortcut ctrl_alt_r{true, false, true, "KeyR"};
  shortcuts_->press(ctrl_alt_r, platform::ShortcutState::Pressed);
  shortcuts_->press(ctrl_alt_r, platform::ShortcutState::Released);
  EXPECT_EQ(opened, 1);
  // The release came after the press, yet the press line is still the last one, so the release
  // logged nothing.
  EXPECT_EQ(messages().back(), "recipe picker hotkey pressed");
}

TEST_F(RecipePickerHotkeyTest, NothingOpensWhileTheSessionIsLocked) {
  int opened = 0;
  app_.state().manage(std::make_shared<RecipePickerOpener>(
      RecipePickerOpener{[&opened](shell::App&) { ++opened; }}));
  auto lock = std::make_shared<platform::FakeSessionLock>();
  app_.state().manage(std::static_pointer_cast<platform::SessionLock>(lock));
  const Shortcut ctrl_alt_r{true, false, true, "KeyR"};
  // The string set here comes back in the log as the reason for ignoring the press.
  lock->set("session_locked");
  on_recipe_picker_hotkey(app_, ctrl_alt_r, platform::ShortcutState::Pressed);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(messages().back(), "recipe picker hotkey press ignored reason=session_locked");
  // Clearing the reason unlocks the session. The count then ends at 1 and not 2, so the press made
  // while locked was dropped and not kept for later.
  lock->set(std::nullopt);
  on_recipe_picker_hotkey(app_, ctrl_alt_r, platform::ShortcutState::Pressed);
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace torvel::app
