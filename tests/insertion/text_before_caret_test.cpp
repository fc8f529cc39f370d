#include "insertion/text_before_caret.h"

#include <gtest/gtest.h>

#include "fake_desktop.h"

namespace torvel::insertion {
namespace {

// How a dictation joins what stands before the caret. A space goes in after a word or anything
// that ends one; a capital after a sentence's end, when the writing style keeps them; nothing
// changes where the text before is unknown, empty, or already ends in white space (but for the
// capital).
TEST(TextBeforeCaret, ADictationJoinsWhatStandsBeforeTheCaret) {
  struct Case {
    std::optional<std::string> before;
    std::string text;
    bool capitalize;
    std::string joined;
  };
  const Case cases[] = {
      {"data base report.", "ask Sara about it.", true, " Ask Sara about it."},
      {"data base report.", "ask Sara about it.", false, " ask Sara about it."},
      {"Is it done?", "yes.", true, " Yes."},
      {"Stop!", "now.", true, " Now."},
      {"He said \"go.\"", "so we went.", true, " So we went."},
      {"(see below.)", "then this.", true, " Then this."},
      {"Wait…", "there is more.", true, " There is more."},
      {"the data base", "report is due.", true, " report is due."},
      {"one, two,", "three.", true, " three."},
      {"item 42", "follows.", true, " follows."},
      {"Grüße", "aus Köln.", true, " aus Köln."},
      {"says \"hi\"", "and leaves.", true, " and leaves."},
      {"report. ", "ask Sara.", true, "Ask Sara."},
      {"report.\n", "ask Sara.", true, "Ask Sara."},
      {"the data ", "base.", true, "base."},
      {"(", "aside.", true, "aside."},
      {"a \"", "quoted.", true, "quoted."},
      {"well-", "known.", true, "known."},
      {"path/", "to.", true, "to."},
      {"it was done", ", then", true, ", then"},
      {"it was done", ". Then", true, ". Then"},
      {"report.", " already spaced.", true, " already spaced."},
      {"report.", "Already Capital.", true, " Already Capital."},
      {"report.", "éclair.", true, " Éclair."},
      {"report.", "42 items.", true, " 42 items."},
      {"", "ask Sara.", true, "ask Sara."},
      {"   ", "ask Sara.", true, "ask Sara."},
      {std::nullopt, "ask Sara.", true, "ask Sara."},
      {"report.", "   ", true, "   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.value_or("<unknown>") + " + " + c.text);
    EXPECT_EQ(join_text_before_caret(c.before, c.text, c.capitalize), c.joined);
  }
}

// Only the characters right before the caret count (the caret is a character offset), and only
// when the caret is inside the text.
TEST(TextBeforeCaret, TheEndOfTheTextBeforeACaretItReports) {
  struct Case {
    std::string text;
    std::optional<std::size_t> caret;
    std::optional<std::string> before;
  };
  const Case cases[] = {
      {"First sentence. Second", 15, "entence."},
      {"report.", 7, "report."},
      {"report.", 0, ""},
      {"the long data base report.", 26, " report."},
      {"Grüße aus Köln", 5, "Grüße"},
      {"Köln", 2, "Kö"},
      {"report.", 8, std::nullopt},
      {"report.", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto before = text_before_caret(platform::FieldText{c.text, c.caret});
    if (!c.before) {
      EXPECT_FALSE(before);
      continue;
    }
    // At most the last few characters are kept: enough to tell how the text ends.
    EXPECT_EQ(before, c.before);
  }
}

// The field is read when the dictation starts, beside it: the answer is taken at the paste if it
// is there. A password field, or one that may be, is never read.
TEST(TextBeforeCaret, TheFieldIsReadAtTheStartAndNeverForAPassword) {
  struct Case {
    const char* name;
    bool password_field;
    bool password_unconfirmed;
    std::optional<std::size_t> caret;
    std::string joined;
    int reads;
  };
  const Case cases[] = {
      {"an ordinary field", false, false, 7, " Ask Sara.", 1},
      {"a field that tells no caret", false, false, std::nullopt, "ask Sara.", 1},
      {"a password field", true, false, 7, "ask Sara.", 0},
      {"a field that may be a password field", true, true, 7, "ask Sara.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop fake;
    fake.accessibility.texts = {"report. More text after the caret"};
    fake.accessibility.caret = c.caret;
    InsertionTarget target;
    target.hwnd = 3;
    target.process_id = 42;
    target.password_field = c.password_field;
    target.password_unconfirmed = c.password_unconfirmed;
    start_text_before_caret_read(fake.desktop(), target);
    stop_text_before_caret_reads();  // joins the read
    EXPECT_EQ(join_text_before_caret(target, "ask Sara.", true), c.joined);
    std::lock_guard lock(fake.accessibility.mutex);
    EXPECT_EQ(fake.accessibility.text_reads, c.reads);
  }
  // A target whose read has not answered yet goes in as it is.
  InsertionTarget unread;
  unread.text_before_caret.read =
      std::make_shared<Guarded<std::optional<std::string>>>("Text before the caret");
  EXPECT_EQ(join_text_before_caret(unread, "ask Sara.", true), "ask Sara.");
}

}  // namespace
}  // namespace torvel::insertion
