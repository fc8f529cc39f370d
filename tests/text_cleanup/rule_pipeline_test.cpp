/*
 * Checks the cleanup rules and dictionary replacements that rewrite a transcript while leaving
 * protected parts alone. Code spans, straight-quoted text, links and paths are kept out of reach,
 * then the rules run, then the dictionary, and the protected text ends up back in place. Changes
 * are recorded in the order they happen. The smaller helpers for pairs and letter case are tested
 * first, because the pipeline's results build on them.
 */
#include "text_cleanup/rule_pipeline.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "text_cleanup/dictionary_replacements.h"

namespace torvel::text_cleanup {
namespace {

using testing::replacement;
using testing::vocabulary;

// Of four entries one survives: the vocabulary word has no replacement, and the last two have a
// blank side. The no-break space is trimmed like an ordinary one.
TEST(DictionaryReplacements, PairsAreTrimmedAndFiltered) {
  auto pairs = dictionary_replacement_pairs({replacement("  teh ", " the\u00a0"), vocabulary("x"),
                                             replacement(" ", "y"), replacement("a", "\t")});
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].from, "teh");
  EXPECT_EQ(pairs[0].to, "the");
}

// The case of the matched word passes to a lower-case replacement: "Teh" gives "The" and "TEH"
// gives "THE". A replacement with its own capitals, such as "iPhone", is kept. Upper-casing may
// lengthen the text, as "ß" becomes "SS".
TEST(DictionaryReplacements, CarryCase) {
  struct Case {
    std::string_view matched;
    std::string_view replacement;
    std::string_view expected;
  };
  const Case cases[] = {
      {"teh", "the", "the"},
      {"Teh", "the", "The"},
      {"TEH", "the", "THE"},
      {"IPHONE", "iPhone", "iPhone"},
      {"NY", "new york", "new york"},
      {"Strasse", "straße", "Straße"},
      {"STRASSE", "straße", "STRASSE"},  // full upper-case mapping
      {"Ab1", "xy", "xy"},
      {"Éte", "ete", "Ete"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(carry_case(c.matched, c.replacement), c.expected) << c.matched;
  }
}

// A match must not touch a letter, non-ASCII ones included, or an underscore. In "new yorker" the
// longer "new york" is found first and fails this test; the shorter "new" is not tried in its
// place, so the text stays. Replaced text is not searched again, so "gpt" stops at "GPT" and does
// not go on to "G.P.T.".
TEST(RulePipeline, DictionaryReplacementsAtWordBoundaries) {
  struct Case {
    std::vector<settings::UserDictionaryEntry> dictionary;
    std::string text;
    std::string expected;
  };
  const std::vector<settings::UserDictionaryEntry> teh = {replacement("teh", "the")};
  const Case cases[] = {
      {teh, "teh, Teh, TEH", "the, The, THE"},
      {teh, "tehx xteh teh_ éteh", "tehx xteh teh_ éteh"},
      {{replacement("ny", "new york")}, "NY", "new york"},
      {{replacement("iphone", "iPhone")}, "IPHONE", "iPhone"},
      {{replacement("new york", "New York"), replacement("new", "fresh")},
       "new yorker",
       "new yorker"},
      {{replacement("gpt", "GPT"), replacement("GPT", "G.P.T.")}, "gpt", "GPT"},
      {{replacement("2", "two")}, "`a` \"b\" /c 2", "`a` \"b\" /c two"},
      {{replacement("c++", "C plus plus")}, "c++ rocks", "C plus plus rocks"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_rule_pipeline(c.text, c.dictionary).text, c.expected) << c.text;
  }
}

// Taking out "um" leaves two spaces side by side, which is why a second collapse follows. Rules
// record the whole text before and after, replacements just the word: "Teh" becomes "The", under a
// label built from the trimmed pair.
TEST(RulePipeline, TransformsRecordRulesThenReplacements) {
  auto result = run_rule_pipeline("Teh  cat um sat", {replacement(" teh ", "the")});
  EXPECT_EQ(result.text, "The cat sat");
  ASSERT_EQ(result.transforms.size(), 4u);
  EXPECT_EQ(result.transforms[0],
            (TextTransform{"rule", "collapse_inline_spaces", "Teh  cat um sat", "Teh cat um sat"}));
  EXPECT_EQ(result.transforms[1].label, "remove_hesitations");
  EXPECT_EQ(result.transforms[2].label, "collapse_inline_spaces_final");
  EXPECT_EQ(result.transforms[3], (TextTransform{"vocabulary", "teh -> the", "Teh", "The"}));
}

// Protection covers the span alone, so an "um" after the closing quote is still removed. Curly
// quotes do not protect their content. A code span inside a quoted passage must come back intact
// along with the quotes.
TEST(RulePipeline, ProtectedTextIsUntouched) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"no change here", "no change here"},
      {"keep `two  spaces` but  fix", "keep `two  spaces` but fix"},
      {"he said \"um okay\" um fine", "he said \"um okay\" fine"},
      {"he said “so um okay”", "he said “so okay”"},
      {"see https://a.io/um.", "see https://a.io/um."},
      {"\"run `ls  -l` now\"", "\"run `ls  -l` now\""},
      {"C:\\Temp\\um file", "C:\\Temp\\um file"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_rule_pipeline(c.text, {}).text, c.expected);
  EXPECT_TRUE(run_rule_pipeline("no change here", {}).transforms.empty());
}

// Protected spans are swapped for numbered placeholders while the text is rewritten. The digits 0,
// 1 and 2 are dictionary words here, so a replacement that reached those numbers would lose or mix
// up the spans. The single transform is the free-standing 2.
TEST(RulePipeline, ThreeSpansSurviveADigitReplacement) {
  auto result = run_rule_pipeline(
      "`a1` then \"b2\" then /c3 and 2",
      {replacement("2", "two"), replacement("0", "zero"), replacement("1", "one")});
  EXPECT_EQ(result.text, "`a1` then \"b2\" then /c3 and two");
  ASSERT_EQ(result.transforms.size(), 1u);
}

// Covers a complete placeholder and an opening character with no matching close; both are ordinary
// text here. Just the "um" goes, and "code" inside the span is not replaced by "program".
TEST(RulePipeline, DictatedPlaceholderCharactersStayExactly) {
  // Without the guard the dictated placeholder would come back as the code span's text.
  const std::string text = "`code` " + testing::placeholder(0) + " um " + testing::kOpen + "1";
  auto result = run_rule_pipeline(text, {replacement("code", "program")});
  EXPECT_EQ(result.text, "`code` " + testing::placeholder(0) + " " + testing::kOpen + "1");
}

}  // namespace
}  // namespace torvel::text_cleanup

namespace torvel::text_cleanup {
namespace {

// One rule often leaves work for another: dropping "um" from "hello um." also requires the space
// before the full stop to go. In the last case "uh" is removed, then "sto" as a cut-off start of
// "store". Three copies of "the" lose one, not two, and a run of CRLF breaks shrinks to a single
// blank line.
TEST(RulePipeline, RulesWorkTogether) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"hello um.", "hello."},
      {"um um hello", "hello"},
      {"So, um, we go", "So, we go"},
      {"wait :now", "wait: now"},
      {"a\r\n\r\n\r\n\r\nb", "a\n\nb"},
      {"  I think that I think that it works  ", "I think that it works"},
      {"the the the", "the the"},
      {"uh sto store", "store"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_rule_pipeline(c.text, {}).text, c.expected) << c.text;
}

}  // namespace
}  // namespace torvel::text_cleanup
