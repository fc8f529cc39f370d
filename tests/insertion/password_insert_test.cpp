// Text for a password field leaves no trace in the log (not even its length or its hash) nor on
// the clipboard.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/log.h"
#include "fake_desktop.h"
#include "fixtures/temp_data_folder.h"
#include "insertion/insert_text.h"
#include "insertion/log_text.h"

namespace torvel::insertion {
namespace {

TEST(PasswordInsert, TheLogSaysNothingOfTheText) {
  torvel::testing::TempDataFolder folder;
  const std::string secret = "correct horse battery staple";
  for (const bool password_field : {false, true}) {
    FakeDesktop fake;
    fake.windows.windows[5] = {100, "Sign in", "/usr/bin/mousepad", std::nullopt};
    fake.windows.active = 5;
    std::optional<std::string> pasted;
    fake.input.on_chord = [&](char letter) {
      if (letter == 'V') pasted = fake.clipboard.fetch({0, 100});
    };
    InsertionTarget target;
    target.hwnd = 5;
    target.process_id = 100;
    target.password_field = password_field;
    const auto log_path = folder.file(password_field ? "password.log" : "plain.log");
    ASSERT_TRUE(install_log_file(log_path));
    auto outcome = insert_text(fake.desktop(), secret, target);
    uninstall_log_sink();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(password_field ? std::optional(fake.input.typed) : pasted, secret);

    std::ifstream in(log_path);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str().find("horse"), std::string::npos) << log.str();
    EXPECT_EQ(log.str().find(text_log_fingerprint(secret)) != std::string::npos, !password_field)
        << log.str();
    EXPECT_NE(log.str().find("insert text completed"), std::string::npos) << log.str();
  }
}

// A password is typed into its field: the clipboard, where every clipboard manager would see it,
// is never touched, and no paste keys are pressed. A window that cannot be brought back, a
// modifier key that stays held, or keys the server refuses, fail with the sentence the pending
// text shows.
TEST(PasswordInsert, APasswordIsTypedAndNeverTouchesTheClipboard) {
  struct Case {
    const char* name;
    bool window_open;
    bool modifier_held;  // the whole time: the characters would be shortcuts
    std::optional<std::string> typing_failure;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"typed", true, false, std::nullopt, std::nullopt},
      {"window closed", false, false, std::nullopt, std::string(kTargetWindowClosed)},
      {"modifier held", true, true, std::nullopt, std::string(kPasswordTypingFailed)},
      {"keys refused", true, false, "The X server did not take the key presses.",
       std::string(kPasswordTypingFailed)},
  };
  const std::string secret = "Tr0ub4dor&3 ä€";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop fake;
    fake.windows.windows[7] = {70, "Sign in", "/usr/bin/mousepad", std::nullopt};
    fake.windows.active = c.window_open ? 7 : 0;
    if (!c.window_open) fake.windows.windows.clear();
    fake.input.typing_failure = c.typing_failure;
    fake.input.modifiers_held = c.modifier_held;
    fake.clipboard.copy_from_other("copied by the user", {0, 9});
    InsertionTarget target;
    target.hwnd = 7;
    target.process_id = 70;
    target.password_field = true;
    auto outcome = insert_text(fake.desktop(), secret, target);
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, *c.error);
      EXPECT_EQ(fake.input.typed, "");
    } else {
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_TRUE(outcome->typed);
      EXPECT_FALSE(outcome->paste_taken);
      EXPECT_EQ(fake.input.typed, secret);
    }
    EXPECT_TRUE(fake.input.keys.empty());
    EXPECT_EQ(fake.clipboard.writes, 0);
    EXPECT_EQ(fake.clipboard.restores, 0);
    EXPECT_FALSE(fake.clipboard.ours);
    EXPECT_EQ(*fake.clipboard.read_text(), "copied by the user");
  }
}

}  // namespace
}  // namespace torvel::insertion
