/*
 * Runs the transcript cleanup rules one at a time on short strings and compares what each single
 * call returns. The first test drives them from one table of function pointers, so they all share
 * one signature and the loop treats them alike. The other tests check the parts around the rules:
 * splitting text into words and joining the kept ones, the order of the rule table, and the word
 * lists that spare ordinary words.
 */
#include "text_cleanup/rules.h"

#include <gtest/gtest.h>

#include <string>

namespace torvel::text_cleanup {
namespace {

using RuleFn = RuleOutcome (*)(std::string_view);

struct RuleCase {
  RuleFn rule;
  const char* name;
  std::string input;
  std::optional<std::string> expected;  // nothing: the rule reports no change
};

TEST(CleanupRules, EachRuleOnItsOwn) {
  // A returned string and nothing are different results even when the text is the same: "the
  // theory" comes back as an equal string, while "a apple" gives nothing. One call removes one
  // repeat, so "the the the" becomes "the the". Removed hesitations leave their gaps behind: "um
  // um hello" turns into two spaces and "hello", and "hello um." into "hello .".
  const RuleCase cases[] = {
      {normalize_line_endings, "line endings", "a\r\nb\rc", "a\nb\nc"},
      {normalize_line_endings, "line endings", "a\nb", std::nullopt},
      {trim_outer, "trim", " \u00a0hi\n", "hi"},
      {trim_outer, "trim", "hi", std::nullopt},
      {collapse_blank_lines, "blank lines", "a\n\n\n\nb", "a\n\nb"},
      {collapse_blank_lines, "blank lines", "a\n \n\nb", std::nullopt},
      {remove_space_before_punct, "space before", "hello , world .", "hello, world."},
      {remove_space_before_punct, "space before", "wait :now", "wait:now"},
      {remove_space_before_punct, "space before", "a\n,b", std::nullopt},
      {normalize_space_after_punct, "space after", "wait:now", "wait: now"},
      {normalize_space_after_punct, "space after", "a,b", "a, b"},
      {normalize_space_after_punct, "space after", "3,5 e.g.x a,é", std::nullopt},
      {collapse_inline_spaces, "inline spaces", "a  \t b\tc", "a b\tc"},
      {collapse_inline_spaces, "inline spaces", "a\tb", std::nullopt},
      {remove_hesitations, "fillers", "So, um, we go", "So, we go"},
      {remove_hesitations, "fillers", "um um hello", "  hello"},
      {remove_hesitations, "fillers", "hello um.", "hello ."},
      {remove_hesitations, "fillers", "uhm, erm; er ah!", ", ;  !"},
      {remove_hesitations, "fillers", "Um hello UH umbrella drum", std::nullopt},
      {repair_false_starts, "false starts", "sto store", "store"},
      {repair_false_starts, "false starts", "wor work, stor story", "work, story"},
      {repair_false_starts, "false starts", "wor work and stor story", "work and stor story"},
      {repair_false_starts, "false starts", "Th THE", "THE"},  // the full word keeps its case
      {repair_false_starts, "false starts", "the theory", "the theory"},
      {repair_false_starts, "false starts", "is isolated", "is isolated"},
      {repair_false_starts, "false starts", "the the", "the the"},
      {repair_false_starts, "false starts", "a apple", std::nullopt},
      {repair_false_starts, "false starts", "to sto store", "to sto store"},
      {collapse_duplicate_word, "duplicate", "the the the", "the the"},
      {collapse_duplicate_word, "duplicate", "THE the", "THE"},
      {collapse_duplicate_word, "duplicate", "is is. Really really", std::nullopt},
      {collapse_duplicate_word, "duplicate", "the, the", std::nullopt},
      {collapse_duplicate_word, "duplicate", "don't don't go", "don't go"},
      {collapse_short_repeat_phrase, "repeat", "I think that I think that it works",
       "I think that it works"},
      {collapse_short_repeat_phrase, "repeat", "we can we can go", "we can go"},
      {collapse_short_repeat_phrase, "repeat", "a b a b a b", "a b a b"},
      {collapse_short_repeat_phrase, "repeat", "we can, we can", std::nullopt},
      {collapse_short_repeat_phrase, "repeat", "we  can we can", std::nullopt},  // gaps differ
      {collapse_short_repeat_phrase, "repeat", "go go go", std::nullopt},        // three words
  };
  for (const auto& c : cases) {
    // Each row fails at this same line, so the message carries the rule's label and input to tell
    // which row broke.
    EXPECT_EQ(c.rule(c.input), c.expected) << c.name << ": " << c.input;
  }
}

// Words here are runs of ASCII letters and apostrophes: "café" yields "caf" and "42x" yields "x".
TEST(CleanupRules, WordSpansAndRebuilding) {
  const std::string text = "café don't 42x y";
  auto words = split_rule_words(text);
  std::vector<std::string> pieces;
  // The offsets count bytes and the end is exclusive, so end minus start is the length.
  for (const auto& w : words)
    pieces.push_back(text.substr(w.start, w.end - w.start));
  EXPECT_EQ(pieces, (std::vector<std::string>{"caf", "don't", "x", "y"}));
  // One flag per word, in order. Dropping "y" also drops the space before it, while text outside
  // the words, such as "é" and "42", is kept.
  EXPECT_EQ(join_kept_words(text, words, {true, true, true, false}), "café don't 42x");
}

TEST(CleanupRules, TableOrderAndNames) {
  const auto& table = cleanup_rule_table();
  std::vector<std::string_view> names;
  for (const auto& rule : table)
    names.push_back(rule.name);
  // Order matters: the three final entries come after the rules that take words out, so the gaps
  // those leave can still be closed, as when "hello ." becomes "hello.".
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "normalize_line_endings", "trim_outer", "collapse_blank_lines",
                       "remove_space_before_punct", "normalize_space_after_punct",
                       "collapse_inline_spaces", "remove_hesitations", "repair_false_starts",
                       "collapse_duplicate_word", "collapse_short_repeat_phrase",
                       "collapse_inline_spaces_final", "remove_space_before_punct_final",
                       "trim_outer_final"}));
  // Fixed positions 10 to 12 are the final entries, so inserting a rule earlier in the table
  // shifts them.
  EXPECT_EQ(table[10].apply("a  b"), "a b");
  EXPECT_EQ(table[11].apply("a ."), "a.");
  EXPECT_EQ(table[12].apply(" a "), "a");
}

TEST(CleanupRules, CommonWordLists) {
  // Matches the rows above: "the theory" stays because a common word is no false start, while "Th
  // THE" loses "Th".
  EXPECT_TRUE(is_false_start_common_word("the"));
  EXPECT_TRUE(is_false_start_common_word("yard"));
  EXPECT_FALSE(is_false_start_common_word("th"));
  EXPECT_TRUE(is_duplicate_keep_word("really"));
  EXPECT_FALSE(is_duplicate_keep_word("the"));
}

}  // namespace
}  // namespace torvel::text_cleanup
