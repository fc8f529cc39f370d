// Text for a password field leaves no trace in the log (not even its length or its hash) nor on
// the clipboard.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/log.h"
#include "fake_desktop.h"
#include "fixtures/dump_marks.h"
#include "fixtures/temp_data_folder.h"
#include "insertion/insert_text.h"
#include "insertion/log_text.h"

namespace torvel::insertion {
namespace {

// What the fake accessibility bus answers for a field: nothing (no answer), or its kind.
platform::PasswordCheck check_of(std::optional<bool> password_field) {
  if (!password_field) return platform::PasswordCheck::NoAnswer;
  return *password_field ? platform::PasswordCheck::Password : platform::PasswordCheck::NotPassword;
}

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
    fake.accessibility.password_check = check_of(password_field);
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

// The characters on their way to the keys are in memory that a core file leaves out: a crash
// while a password is typed writes no copy of it.
TEST(PasswordInsert, TheCharactersBeingTypedAreKeptOutOfCoreFiles) {
  FakeDesktop fake;
  fake.windows.windows[5] = {100, "Sign in", "/usr/bin/mousepad", std::nullopt};
  fake.windows.active = 5;
  fake.accessibility.password_check = platform::PasswordCheck::Password;
  std::optional<bool> kept_out;
  fake.input.on_type_text = [&](std::string_view text) {
    kept_out = torvel::testing::kept_out_of_core_files(text.data(), text.size());
  };
  InsertionTarget target;
  target.hwnd = 5;
  target.process_id = 100;
  target.password_field = true;
  const std::string secret = "correct horse battery staple";
  auto outcome = insert_text(fake.desktop(), secret, target);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(fake.input.typed, secret);
  EXPECT_EQ(kept_out, true);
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
    fake.accessibility.password_check = platform::PasswordCheck::Password;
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

// The keys go out only while the password field has the keyboard focus: a window that takes the
// focus, or a caret moved to another field (a password field too), stops the typing at once, and
// the rest stays with the caller. A field that stops answering is asked again for a while, then
// the typing stops too; one that answers late is typed into. Where nothing can be known of the
// field (no accessibility bus), the keyboard focus alone decides. A line break or a tab, which
// would submit the form or leave the field, is refused before anything is typed.
TEST(PasswordInsert, TypingStopsWhenTheFieldLosesTheFocus) {
  using platform::PasswordCheck;
  struct Case {
    const char* name;
    std::string text;
    std::vector<PasswordCheck> answers;  // the accessibility bus's first answers; the last stays
    int stop_after;                      // keys typed before the focus moves; -1: it never does
    bool to_other_window;                // the focus goes to another window, else `then` holds
    PasswordCheck then;                  // what the bus answers once the focus moved
    std::string typed;
    std::optional<std::string> error;
  };
  const std::string secret = "Tr0ub4dor&3 ä€";
  const auto password = PasswordCheck::Password;
  const auto no_answer = PasswordCheck::NoAnswer;
  const auto not_exposed = PasswordCheck::NotExposed;
  const std::string stopped(kPasswordTypingStopped);
  const std::string unanswered(kPasswordTypingUnanswered);
  const Case cases[] = {
      {"typed whole", secret, {password}, -1, false, password, secret, std::nullopt},
      {"another window takes the focus", secret, {password}, 3, true, password, "Tr0", stopped},
      {"the caret moves to a plain field",
       secret,
       {password},
       5,
       false,
       PasswordCheck::NotPassword,
       "Tr0ub",
       stopped},
      {"the caret moves to the password field below",
       secret,
       {password},
       5,
       false,
       password,
       "Tr0ub",
       stopped},
      {"the field stops answering", secret, {password}, 5, false, no_answer, "Tr0ub", unanswered},
      {"the field leaves the bus", secret, {password}, 5, false, not_exposed, "Tr0ub", unanswered},
      {"the field answers late",
       secret,
       {no_answer, no_answer, no_answer, password},
       -1,
       false,
       password,
       secret,
       std::nullopt},
      {"the field shows itself once its window is back",
       secret,
       {not_exposed, password},
       -1,
       false,
       password,
       secret,
       std::nullopt},
      {"no accessibility answer, focus kept",
       secret,
       {no_answer},
       -1,
       false,
       no_answer,
       "",
       unanswered},
      {"nothing known of the field, focus kept",
       secret,
       {not_exposed},
       -1,
       false,
       not_exposed,
       secret,
       std::nullopt},
      {"nothing known of the field, window changes",
       secret,
       {not_exposed},
       12,
       true,
       not_exposed,
       "Tr0ub4dor&3 ",
       stopped},
      {"a line break",
       "Tr0ub\n4dor",
       {password},
       -1,
       false,
       password,
       "",
       std::string(kPasswordLineBreakRefused)},
      {"a tab",
       "user\tTr0ub",
       {password},
       -1,
       false,
       password,
       "",
       std::string(kPasswordLineBreakRefused)},
      {"a carriage return",
       "Tr0ub4dor\r",
       {password},
       -1,
       false,
       password,
       "",
       std::string(kPasswordLineBreakRefused)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop fake;
    fake.windows.windows[7] = {70, "Sign in", "/usr/bin/mousepad", std::nullopt};
    fake.windows.windows[8] = {80, "Pop-up", "/usr/bin/mousepad", std::nullopt};
    fake.windows.active = 7;
    fake.accessibility.password_answers = c.answers;
    fake.accessibility.field_id = ":1.7/field";
    fake.input.on_typed_key = [&](int keys) {
      if (keys != c.stop_after) return;
      if (c.to_other_window) {
        fake.windows.active = 8;
        fake.input.focus = 8;
      }
      std::lock_guard lock(fake.accessibility.mutex);
      fake.accessibility.password_answers = {c.then};
      if (!c.to_other_window) fake.accessibility.field_id = ":1.7/field-below";
    };
    InsertionTarget target;
    target.hwnd = 7;
    target.process_id = 70;
    target.password_field = true;
    std::string untyped;
    auto outcome = insert_text(fake.desktop(), c.text, target, &untyped);
    EXPECT_EQ(fake.input.typed, c.typed);
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, *c.error);
      // What was not typed stays with the caller, and nothing is typed twice.
      EXPECT_EQ(fake.input.typed + untyped, c.text);
    } else {
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_TRUE(outcome->typed);
    }
    EXPECT_TRUE(fake.input.keys.empty());
    EXPECT_EQ(fake.clipboard.writes, 0);
  }
}

// A field taken for a password field because the bus gave no answer in time, and that says it is
// none once the typing starts, was never one: the whole text is typed (the text stays out of the
// history and the clipboard all the same). So is one that never answers.
TEST(PasswordInsert, AFieldOnlyThoughtToBeAPasswordFieldIsTypedWhole) {
  FakeDesktop fake;
  fake.windows.windows[7] = {70, "Notes", "/usr/bin/mousepad", std::nullopt};
  fake.windows.active = 7;
  fake.accessibility.password_check = platform::PasswordCheck::NotPassword;
  InsertionTarget target;
  target.hwnd = 7;
  target.process_id = 70;
  target.password_field = true;
  target.password_unconfirmed = true;
  auto outcome = insert_text(fake.desktop(), "hello world.", target);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(fake.input.typed, "hello world.");
  target.password_unconfirmed = false;
  fake.input.typed.clear();
  EXPECT_FALSE(insert_text(fake.desktop(), "hello world.", target));
  EXPECT_EQ(fake.input.typed, "");

  // One that never answers is followed by the keyboard focus; one that says it is a password
  // field and then falls silent is not.
  target.password_unconfirmed = true;
  for (const bool answers_first : {false, true}) {
    SCOPED_TRACE(answers_first ? "answers, then falls silent" : "never answers");
    fake.input.typed.clear();
    fake.accessibility.password_answers = {platform::PasswordCheck::NoAnswer};
    if (answers_first) {
      fake.accessibility.password_answers = {platform::PasswordCheck::Password,
                                             platform::PasswordCheck::Password,
                                             platform::PasswordCheck::NoAnswer};
    }
    auto outcome = insert_text(fake.desktop(), "hello world.", target);
    EXPECT_EQ(fake.input.typed, answers_first ? "he" : "hello world.");
    EXPECT_EQ(outcome ? std::string() : outcome.error().message,
              answers_first ? std::string(kPasswordTypingUnanswered) : std::string());
  }
}

}  // namespace
}  // namespace torvel::insertion
