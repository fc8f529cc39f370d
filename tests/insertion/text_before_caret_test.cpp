#include "insertion/text_before_caret.h"

#include <gtest/gtest.h>

#include "fake_desktop.h"

namespace torvel::insertion {
namespace {

// What the clean-up tells the join: the formal and casual styles keep sentence starts capital, the
// very casual one writes them small; dictionary terms and phrase texts keep the form they have.
const JoinForm kCapitals{};
const JoinForm kSmallStarts{.capital_sentence_starts = false};

JoinForm with_term(std::string term) {
  return JoinForm{.dictionary_terms = {std::move(term)}};
}

JoinForm with_phrase(std::string text) {
  return JoinForm{.phrase_texts = {std::move(text)}};
}

// How a dictation joins what stands before the caret. A space goes in after a word or anything
// that ends one; a capital after a sentence's end, when the writing style keeps them; nothing
// changes where the text before is unknown, empty, or already ends in white space (but for the
// capital).
TEST(TextBeforeCaret, ADictationJoinsWhatStandsBeforeTheCaret) {
  struct Case {
    std::optional<std::string> before;
    std::string text;
    JoinForm form;
    std::string joined;
  };
  const Case cases[] = {
      {"data base report.", "ask Sara about it.", kCapitals, " Ask Sara about it."},
      {"data base report.", "ask Sara about it.", kSmallStarts, " ask Sara about it."},
      {"Is it done?", "yes.", kCapitals, " Yes."},
      {"Stop!", "now.", kCapitals, " Now."},
      {"He said \"go.\"", "so we went.", kCapitals, " So we went."},
      {"(see below.)", "then this.", kCapitals, " Then this."},
      {"Wait…", "there is more.", kCapitals, " There is more."},
      {"Wait...", "there is more.", kCapitals, " There is more."},
      {"the data base", "report is due.", kCapitals, " report is due."},
      {"one, two,", "three.", kCapitals, " three."},
      {"item 42", "follows.", kCapitals, " follows."},
      {"Grüße", "aus Köln.", kCapitals, " aus Köln."},
      {"says \"hi\"", "and leaves.", kCapitals, " and leaves."},
      {"report. ", "ask Sara.", kCapitals, "Ask Sara."},
      {"report.\n", "ask Sara.", kCapitals, "Ask Sara."},
      {"the data ", "base.", kCapitals, "base."},
      {"(", "aside.", kCapitals, "aside."},
      {"a \"", "quoted.", kCapitals, "quoted."},
      {"well-", "known.", kCapitals, "known."},
      {"path/", "to.", kCapitals, "to."},
      {"it was done", ", then", kCapitals, ", then"},
      {"it was done", ". Then", kCapitals, ". Then"},
      {"report.", " already spaced.", kCapitals, " already spaced."},
      {"report.", "Already Capital.", kCapitals, " Already Capital."},
      {"report.", "éclair.", kCapitals, " Éclair."},
      {"report.", "42 items.", kCapitals, " 42 items."},
      {"", "ask Sara.", kCapitals, "ask Sara."},
      {"   ", "ask Sara.", kCapitals, "ask Sara."},
      {std::nullopt, "ask Sara.", kCapitals, "ask Sara."},
      {"report.", "   ", kCapitals, "   "},
      // The capital goes only where the writing style would leave one: words it keeps as they
      // are keep their form here too.
      {"Done. ", "iPhone is great.", kCapitals, "iPhone is great."},
      {"Done. ", "eBay sells it.", kCapitals, "eBay sells it."},
      {"Done. ", "kubectl applies it.", with_term("kubectl"), "kubectl applies it."},
      {"Done. ", "kubectl applies it.", kCapitals, "Kubectl applies it."},
      {"Done. ", "npm run build.", with_phrase("npm run build"), "npm run build."},
      {"Done. ", "npm run build.", kCapitals, "Npm run build."},
      {"Done. ", "i think so.", kCapitals, "I think so."},
      // Behind an opening quotation mark or bracket the sentence still starts.
      {"Done.", "\"hello,\" she said.", kCapitals, " \"Hello,\" she said."},
      {"Done.", "(see above).", kCapitals, " (See above)."},
      {"Done.", "\"iPhone\" it is.", kCapitals, " \"iPhone\" it is."},
      {"Done.", "\"npm run build\" it is.", with_phrase("npm run build"),
       " \"npm run build\" it is."},
      // An abbreviation's full stop stands inside its sentence; "etc." most often ends one, and a
      // dotted word that is no abbreviation (an address) ends one too.
      {"see e.g.", "the report.", kCapitals, " the report."},
      {"at 5 p.m.", "we meet.", kCapitals, " we meet."},
      {"at 5 p.m. ", "we meet.", kCapitals, "we meet."},
      {"the rest, i.e.", "all of it.", kCapitals, " all of it."},
      {"(e.g.)", "this one.", kCapitals, " this one."},
      {"made in the U.S.", "and sold.", kCapitals, " and sold."},
      {"Team A vs.", "team b.", kCapitals, " team b."},
      {"apples, pears, etc.", "then we left.", kCapitals, " Then we left."},
      {"visit example.com.", "then log in.", kCapitals, " Then log in."},
      // A straight double quote that opens a quotation stands apart from the word before it; one
      // that closes a quotation holds on to it.
      {"said", "\"hello\"", kCapitals, " \"hello\""},
      {"Done.", "\"hello.\"", kCapitals, " \"Hello.\""},
      {"he said \"yes", "\" and left.", kCapitals, "\" and left."},
      {"he said \"yes", "\".", kCapitals, "\"."},
      {"he said \"yes", "\"", kCapitals, "\""},
      {"he said \"yes\"", "next.", kCapitals, " next."},
      {"James", "'s car.", kCapitals, "'s car."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.value_or("<unknown>") + " + " + c.text);
    EXPECT_EQ(join_text_before_caret(c.before, c.text, c.form), c.joined);
  }
}

// The characters a field that tells only its whole text and caret gives the join: those right
// before the caret (a character offset), and only when the caret is inside the text.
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
    platform::FakeAccessibility field;
    field.texts = {c.text};
    field.caret = c.caret;
    auto before = field.focused_text_before_insertion(3, 42, kCaretContextChars);
    if (!c.before) {
      EXPECT_FALSE(before);
      continue;
    }
    // At most the last few characters are kept: enough to tell how the text ends.
    ASSERT_TRUE(before) << before.error().message;
    EXPECT_EQ(*before, c.before);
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
    std::optional<std::size_t> selection_start;  // the caret stands at the selection's other end
    std::string joined;
    int reads;
  };
  // The field's text is "report. More text after the caret".
  const Case cases[] = {
      {"an ordinary field", false, false, 7, std::nullopt, " Ask Sara.", 1},
      {"a field that tells no caret", false, false, std::nullopt, std::nullopt, "ask Sara.", 1},
      // The dictation replaces the selection: it joins what stands before the selection's start.
      {"a word selected from left to right", false, false, 12, 8, "Ask Sara.", 1},
      {"a word selected from right to left", false, false, 8, 8, "Ask Sara.", 1},
      {"the whole text selected", false, false, 33, 0, "ask Sara.", 1},
      {"a password field", true, false, 7, std::nullopt, "ask Sara.", 0},
      {"a field that may be a password field", true, true, 7, std::nullopt, "ask Sara.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop fake;
    fake.accessibility.texts = {"report. More text after the caret"};
    fake.accessibility.caret = c.caret;
    fake.accessibility.selection_start = c.selection_start;
    InsertionTarget target;
    target.hwnd = 3;
    target.process_id = 42;
    target.password_field = c.password_field;
    target.password_unconfirmed = c.password_unconfirmed;
    start_text_before_caret_read(fake.desktop(), target);
    stop_text_before_caret_reads();  // joins the read
    EXPECT_EQ(join_text_before_caret(target, "ask Sara.", kCapitals), c.joined);
    std::lock_guard lock(fake.accessibility.mutex);
    EXPECT_EQ(fake.accessibility.text_reads, c.reads);
  }
  // A target whose read has not answered yet goes in as it is.
  InsertionTarget unread;
  unread.text_before_caret.read =
      std::make_shared<Guarded<std::optional<std::string>>>("Text before the caret");
  EXPECT_EQ(join_text_before_caret(unread, "ask Sara.", kCapitals), "ask Sara.");
}

}  // namespace
}  // namespace torvel::insertion
