/*
 * Checks how a raw transcript becomes cleaned text: phrase expansion and closing punctuation are
 * tested alone, then the whole stage with its settings. The whole stage trims the text, applies
 * rules, dictionary and phrases, and settles the final full stop last. Along the way it builds a
 * list of transforms, whose order and exact contents the tests compare. Steps that change nothing
 * leave no entry, so the list sizes matter as much as the text.
 */
#include "text_cleanup/cleanup_stage.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace torvel::text_cleanup {
namespace {

using testing::replacement;

// Leaves the other settings at their defaults, so phrases are the one thing these tests configure.
settings::AppSettings with_phrases(std::vector<settings::PhraseEntry> phrases) {
  settings::AppSettings settings;
  settings.phrases = std::move(phrases);
  return settings;
}

// Phrases match in either case and even inside a word, and their text is inserted literally, so
// "$1" is no group reference. Each phrase works on the result of the one before. Entries with a
// blank side are skipped, and a replacement that leaves the text as it was, such as "ok" for "ok",
// is not recorded.
TEST(CleanupStage, PhraseExpansion) {
  struct Case {
    std::vector<settings::PhraseEntry> phrases;
    std::string transcript;
    std::string expected;
    std::vector<std::string> labels;
    std::optional<PhraseUse> used;
    // The texts the phrases wrote, which keep their form where the dictation joins other text.
    std::vector<std::string> texts;
  };
  // With "sig", the first phrase gives "best regards" and the second turns that into "best
  // Regards,". The phrase reported as used is the first one that took effect, with the text as it
  // stood right after it, not the final text. It keeps the entry as typed ("  hi  "), while the
  // label shows it trimmed.
  const Case cases[] = {
      {{{"brb", "be right back"}},
       "BRB see you",
       "be right back see you",
       {"brb -> be right back"},
       PhraseUse{"brb", "be right back see you"},
       {"be right back"}},
      {{{"brb", "be right back"}},
       "xbrbx",
       "xbe right backx",
       {"brb -> be right back"},
       PhraseUse{"brb", "xbe right backx"},
       {"be right back"}},
      {{{"c++", "cost $1"}},
       "c++ or cpp",
       "cost $1 or cpp",
       {"c++ -> cost $1"},
       PhraseUse{"c++", "cost $1 or cpp"},
       {"cost $1"}},
      {{{"  hi  ", "  hello  "}},
       "hi there",
       "hello there",
       {"hi -> hello"},
       PhraseUse{"  hi  ", "hello there"},
       {"hello"}},
      {{{"sig", "best regards"}, {"regards", "Regards,"}},
       "sig",
       "best Regards,",
       {"sig -> best regards", "regards -> Regards,"},
       PhraseUse{"sig", "best regards"},
       {"best regards", "Regards,"}},
      {{{"ok", "ok"}}, "ok", "ok", {}, std::nullopt, {}},
      {{{"ok", "ok"}}, "OK", "ok", {"ok -> ok"}, PhraseUse{"ok", "ok"}, {"ok"}},
      {{{"", "x"}, {"y", " "}}, "y", "y", {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto result = expand_phrases(c.transcript, c.phrases);
    EXPECT_EQ(result.text, c.expected) << c.transcript;
    std::vector<std::string> labels;
    for (const auto& t : result.transforms)
      labels.push_back(t.label);
    EXPECT_EQ(labels, c.labels) << c.transcript;
    EXPECT_EQ(result.phrase_used, c.used) << c.transcript;
    EXPECT_EQ(result.phrase_texts, c.texts) << c.transcript;
  }
}

// The text is trimmed and trailing commas go before the last character is judged: "why?," becomes
// "why?" and needs nothing more, while "hello,," becomes "hello" and gets a full stop. The marks .
// ? ! : ; count as endings; a closing quote, a bracket or an ellipsis does not. Blank text stays
// empty, yet a lone comma ends as ".".
TEST(CleanupStage, NaturalPunctuation) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"hello", "hello."},
      {"hello?", "hello?"},
      {"note:", "note:"},
      {"wait;", "wait;"},
      {"hello!", "hello!"},
      {"done.", "done."},
      {"hello,", "hello."},
      {"hello,,", "hello."},
      {"why?,", "why?"},
      {",", "."},
      {"", ""},
      {"  \n", ""},
      {"say \"hi\"", "say \"hi\"."},
      {"(aside)", "(aside)."},
      {"wait…", "wait…."},
      {"  trimmed.  ", "trimmed."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(append_natural_punctuation(c.text), c.expected) << c.text;
}

// Outer spaces go before the phrase step, whose recorded input is already trimmed, and that
// trimming adds no transform. The phrase use is captured before punctuation, so its text lacks the
// full stop.
TEST(CleanupStage, WholeStage) {
  auto settings = with_phrases({{"brb", "be right back"}});
  auto result = apply_cleanup_rules("  BRB see you ", settings);
  EXPECT_EQ(result.text, "be right back see you.");
  ASSERT_EQ(result.transforms.size(), 2u);
  EXPECT_EQ(result.transforms[0].stage, "phrase");
  EXPECT_EQ(result.transforms[0].input, "BRB see you");
  EXPECT_EQ(result.transforms[1],
            (TextTransform{"punctuation", "Natural punctuation", "be right back see you",
                           "be right back see you."}));
  EXPECT_EQ(result.phrase_used, (PhraseUse{"brb", "be right back see you"}));
  EXPECT_EQ(result.phrase_texts, std::vector<std::string>{"be right back"});
}

// U+3000 counts as blank too. Without the early end, blank input could gain a transform or a stray
// full stop.
TEST(CleanupStage, EmptyTranscriptLeavesNoTrace) {
  for (const char* text : {"", " \t\n\u3000"}) {
    auto result = apply_cleanup_rules(text, with_phrases({{"a", "b"}}));
    EXPECT_EQ(result.text, "");
    EXPECT_TRUE(result.transforms.empty());
    EXPECT_TRUE(result.dictionary_replacements.empty());
    EXPECT_FALSE(result.phrase_used.has_value());
  }
}

// The comma comes from the second phrase, so punctuation must run after expansion to see it.
TEST(CleanupStage, TrailingCommaFromAPhraseBecomesAFullStop) {
  auto result =
      apply_cleanup_rules("sig", with_phrases({{"sig", "best regards"}, {"regards", "Regards,"}}));
  EXPECT_EQ(result.text, "best Regards.");
  EXPECT_EQ(result.phrase_used, (PhraseUse{"sig", "best regards"}));
}

// The four transforms are one rule for the double space, two dictionary entries and the full stop.
// Dictionary entries hold just the matched word, not the whole text. Their stage reads
// "dictionary" here, where run_rule_pipeline's own result says "vocabulary".
TEST(CleanupStage, DictionaryTransformsAreListedTwice) {
  settings::AppSettings settings;
  settings.user_dictionary = {replacement("teh", "the"), replacement("adn", "and")};
  auto result = apply_cleanup_rules("teh cat  adn dog", settings);
  EXPECT_EQ(result.text, "the cat and dog.");
  ASSERT_EQ(result.dictionary_replacements.size(), 2u);
  EXPECT_EQ(result.dictionary_replacements[0],
            (TextTransform{"dictionary", "teh -> the", "teh", "the"}));
  ASSERT_EQ(result.transforms.size(), 4u);
  EXPECT_EQ(result.transforms[0].stage, "rule");
  EXPECT_EQ(result.transforms[1], result.dictionary_replacements[0]);
  EXPECT_EQ(result.transforms[2], result.dictionary_replacements[1]);
  EXPECT_EQ(result.transforms[3].stage, "punctuation");
}

// A full stop after an address still ends the sentence, so no second one is added and nothing is
// recorded. A comma inside the sentence stays.
TEST(CleanupStage, AddressAtTheEndKeepsItsFullStop) {
  auto result = apply_cleanup_rules("visit https://example.com.", {});
  EXPECT_EQ(result.text, "visit https://example.com.");
  EXPECT_TRUE(result.transforms.empty());
  EXPECT_EQ(apply_cleanup_rules("write to a@b.io, thanks", {}).text, "write to a@b.io, thanks.");
}

}  // namespace
}  // namespace torvel::text_cleanup
