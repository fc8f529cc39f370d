/*
 * Checks how misheard words are replaced by terms from the user's dictionary. Most tests go
 * through the main call, which takes text and dictionary and returns the new text with a list of
 * corrections. The others test its building blocks directly: normalising, splitting into words,
 * the alternative forms of a term, collecting candidates, scoring and accepting. Many cases assert
 * that nothing changes, since replacing an ordinary word is as wrong as missing a name.
 */
#include "text_cleanup/vocabulary_correction.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace torvel::text_cleanup {
namespace {

using testing::replacement;
using testing::vocabulary;

TEST(VocabularyCorrection, NormalisedFormsAndTokens) {
  EXPECT_EQ(normalize_tokens("ATT&CK"), "attck");
  EXPECT_EQ(normalize_tokens("Don't"), "dont");
  // Lower-casing follows Unicode without folding: "ß" stays one letter, and "İ" becomes "i" plus a
  // combining dot.
  EXPECT_EQ(normalize_tokens("Straße İ ÉTÉ ½"), "straßei̇été½");
  auto tokens = tokenize_words("Hi & AT&T’s x");
  // The lone "&" normalises to nothing and yields no token.
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0], (WordToken{"hi", 0, 2}));
  // Offsets refer to the original bytes, not the normalised text: "AT&T" covers bytes 5 to 9
  // although "att" has three letters.
  EXPECT_EQ(tokens[1], (WordToken{"att", 5, 9}));
  EXPECT_EQ(tokens[2], (WordToken{"s", 12, 13}));  // U+2019 separates words
  EXPECT_EQ(tokens[3], (WordToken{"x", 14, 15}));
}

TEST(VocabularyCorrection, TermForms) {
  auto forms = term_alias_forms("Visual Studio Code", "visualstudiocode");
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[0], (TermForm{"visualstudiocode", TermFormKind::ExactLowercase}));
  EXPECT_EQ(forms[1], (TermForm{"vsc", TermFormKind::Initialism}));
  auto attack = term_alias_forms("ATT&CK", "attck");
  ASSERT_EQ(attack.size(), 2u);
  // The alias is "attck" with an "a" where the "&" stood. In both lists the forms come out in
  // alphabetical order, so the positions checked here depend on it.
  EXPECT_EQ(attack[0], (TermForm{"attack", TermFormKind::AlternateAlias}));
  EXPECT_EQ(attack[1], (TermForm{"attck", TermFormKind::ExactLowercase}));
}

TEST(VocabularyCorrection, CandidatesSkipDuplicatesAndReplacements) {
  // Only two of the six entries survive. The term is trimmed, the first spelling wins over a later
  // one that differs only in case, and entries that are blank or normalise to nothing are dropped.
  auto candidates = collect_vocabulary_candidates(
      {replacement("a", "b"), vocabulary(" Kubernetes "), vocabulary("kubernetes", true),
       vocabulary("  "), vocabulary("&"), vocabulary("Visual Studio Code")});
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].term, "Kubernetes");
  EXPECT_FALSE(candidates[0].ai_learned);
  EXPECT_EQ(candidates[1].token_count, 3u);
  std::vector<settings::UserDictionaryEntry> many;
  for (int i = 0; i < 250; ++i)
    many.push_back(vocabulary("term" + std::to_string(i)));
  // At most 200 candidates are kept, so later entries of a large dictionary are ignored.
  EXPECT_EQ(collect_vocabulary_candidates(many).size(), 200u);
}

TEST(VocabularyCorrection, Corrections) {
  struct Case {
    std::vector<settings::UserDictionaryEntry> dictionary;
    std::string text;
    std::string expected;
    std::vector<std::pair<std::string, int>> reasons;  // reason and confidence per correction
  };
  // One edit scores 90 for an entry of the user's own and 100 for a learned one. Split words are
  // joined before comparing: "cuber netes" becomes "cubernetes", one edit from the term. Short or
  // ordinary words such as "cod" and "think" stay although they too are one edit away, and a term
  // already spelt right records no correction.
  const Case cases[] = {
      {{vocabulary("Kubernetes")}, "kubernetes", "Kubernetes", {{"case_only_match", 100}}},
      {{vocabulary("Kubernetes")},
       "deploy kubernetis now",
       "deploy Kubernetes now",
       {{"edit_distance_1", 90}}},
      {{vocabulary("Kubernetes", true)}, "kubernetis", "Kubernetes", {{"edit_distance_1", 100}}},
      {{vocabulary("Kubernetes")}, "cuber netes", "Kubernetes", {{"edit_distance_1", 90}}},
      {{vocabulary("GitHub")}, "git hub", "GitHub", {{"exact_lowercase_match", 100}}},
      {{vocabulary("Visual Studio Code")},
       "open VSC",
       "open Visual Studio Code",
       {{"initialism_match", 100}}},
      {{vocabulary("Visual Studio Code")}, "visual", "visual", {}},
      {{vocabulary("ATT&CK")},
       "the attack matrix",
       "the ATT&CK matrix",
       {{"alternate_alias_match", 100}}},
      {{vocabulary("Mitra")}, "mitre", "mitre", {}},
      {{vocabulary("Zod")}, "cod", "cod", {}},
      {{vocabulary("Thing")}, "think", "think", {}},
      {{vocabulary("K8s")}, "k9s", "k9s", {}},
      {{vocabulary("K8s")}, "k8s", "K8s", {{"case_only_match", 100}}},
      {{vocabulary("Figma")}, "sigmo", "sigmo", {}},
      {{replacement("a", "b")}, "anything", "anything", {}},
      {{vocabulary("Kubernetes")}, " \t ", " \t ", {}},
      {{vocabulary("Kubernetes")}, "Kubernetes", "Kubernetes", {}},
  };
  for (const auto& c : cases) {
    auto result = apply_vocabulary(c.text, c.dictionary);
    EXPECT_EQ(result.text, c.expected) << c.text;
    std::vector<std::pair<std::string, int>> reasons;
    for (const auto& correction : result.corrections) {
      EXPECT_EQ(correction.type, "vocabulary_correction");
      reasons.emplace_back(correction.reason, correction.confidence);
    }
    // Comparing the whole list also catches a correction too many, which the text alone might not
    // show.
    EXPECT_EQ(reasons, c.reasons) << c.text;
  }
}

// Learning adds names on its own, so everyday phrases must survive a dictionary full of them, while
// names and terms that speech recognition mishears are still put right.
TEST(VocabularyCorrection, EverydayPhrasesAreNotMergedIntoNames) {
  // Chosen so that everyday phrases come close once joined: "my son" gives "myson", one edit from
  // "mason".
  const std::vector<settings::UserDictionaryEntry> dictionary = {
      vocabulary("Mason", true),   vocabulary("Jonas", true),        vocabulary("Allison", true),
      vocabulary("Thing", true),   vocabulary("Kubernetes"),         vocabulary("YouTube"),
      vocabulary("Point of Sale"), vocabulary("Visual Studio Code"), vocabulary("Into")};
  struct Case {
    std::string text;
    std::string expected;
  };
  // Even an exact join is not enough: "all is on" joins to "allison" and "in to" to "into", yet
  // both must stay.
  const Case stay[] = {
      {"my son is late", "my son is late"},
      {"please join us tomorrow", "please join us tomorrow"},
      {"all is well", "all is well"},
      {"I think so", "I think so"},
      {"all is on", "all is on"},
      {"walk in to the room", "walk in to the room"},
      {"I think my son will join us", "I think my son will join us"},
  };
  // Near misses that must still be corrected: "may son" joins to "mayson", one edit from "mason",
  // and "you tube" joins to an exact match.
  const Case corrected[] = {
      {"ask masen", "ask Mason"},
      {"may son called", "Mason called"},
      {"ask jonas", "ask Jonas"},
      {"alison wrote", "Allison wrote"},
      {"cuber netes", "Kubernetes"},
      {"watch it on you tube", "watch it on YouTube"},
      {"the point of sail screen", "the Point of Sale screen"},
      {"open visual studio code", "open Visual Studio Code"},
  };
  for (const auto& c : stay)
    EXPECT_EQ(apply_vocabulary(c.text, dictionary).text, c.expected) << c.text;
  for (const auto& c : corrected)
    EXPECT_EQ(apply_vocabulary(c.text, dictionary).text, c.expected) << c.text;
}

TEST(VocabularyCorrection, RecordsTheReplacedTextAsItStood) {
  auto result = apply_vocabulary("ask cuber-netes", {vocabulary("Kubernetes")});
  ASSERT_EQ(result.corrections.size(), 1u);
  // The hyphen shows that the record holds the text from the first matched word to the last, not
  // its normalised form.
  EXPECT_EQ(result.corrections[0].from, "cuber-netes");
  EXPECT_EQ(result.corrections[0].to, "Kubernetes");
}

TEST(VocabularyCorrection, InsertedTermsAreNeverMatchedAgain) {
  // Matching a window that holds an inserted term would swallow its dictated neighbours.
  auto github = apply_vocabulary("push it to git hub now", {vocabulary("GitHub")});
  EXPECT_EQ(github.text, "push it to GitHub now");
  EXPECT_EQ(github.corrections.size(), 1u);

  // Two terms one edit apart no longer replace each other in turn.
  auto zephyr = apply_vocabulary("zephyrz code", {vocabulary("Zephyr"), vocabulary("Zephyrs")});
  // "zephyrz" is one edit from both terms, and the inserted "Zephyr" is one edit from "Zephyrs",
  // so a second look at it could change it again.
  EXPECT_EQ(zephyr.text, "Zephyr code");
  EXPECT_EQ(zephyr.corrections.size(), 1u);
}

TEST(VocabularyCorrection, StopsAfterTenCorrections) {
  std::string text;
  for (int i = 0; i < 12; ++i)
    text += "kubernetis ";
  auto result = apply_vocabulary(text, {vocabulary("Kubernetes")});
  EXPECT_EQ(result.corrections.size(), 10u);
  // The first ten of twelve words are corrected, so this sequence can occur only where the tenth
  // correction meets the two words left over.
  EXPECT_NE(result.text.find("Kubernetes kubernetis kubernetis"), std::string::npos);
}

TEST(VocabularyCorrection, ScoringAndAcceptance) {
  auto candidate = collect_vocabulary_candidates({vocabulary("Kubernetes")}).front();
  auto exact = score_vocabulary_form("Kubernetes", "kubernetes", candidate, false);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->reason, "exact_match");
  auto far = score_vocabulary_form("kubernetix", "kubernetix", candidate, true);
  ASSERT_TRUE(far);
  // Two letters differ, "i" for "e" and "x" for "s", and the score drops to 80, against 90 for a
  // single edit.
  EXPECT_EQ(far->score, 80);
  EXPECT_EQ(far->reason, "edit_distance_2");

  EXPECT_TRUE(accept_vocabulary_match("flow", "flow", false, "exact_match"));
  // The flag does not rescue a one-edit match for "adam" or "cod", but it decides the case-only
  // match for "this": refused without it, accepted with it.
  EXPECT_FALSE(accept_vocabulary_match("adam", "adams", true, "edit_distance_1"));
  EXPECT_FALSE(accept_vocabulary_match("this", "thiss", false, "case_only_match"));
  EXPECT_TRUE(accept_vocabulary_match("this", "thiss", true, "case_only_match"));
  EXPECT_FALSE(accept_vocabulary_match("cod", "zod", true, "edit_distance_1"));
  EXPECT_TRUE(is_common_word("tomorrow"));
  EXPECT_FALSE(is_common_word("kubernetes"));
}

}  // namespace
}  // namespace torvel::text_cleanup

namespace torvel::text_cleanup {
namespace {

TEST(VocabularyCorrection, CodeAddressesAndPathsStayAsDictated) {
  const std::vector<settings::UserDictionaryEntry> dictionary = {testing::vocabulary("Grafana"),
                                                                 testing::vocabulary("Kubernetes")};
  struct Case {
    std::string text;
    std::string expected;
  };
  // The dictionary would match words in all of these, but code, addresses and paths must come back
  // unchanged. Quoted text is different: the last row is corrected inside its quotation marks,
  // although span protection by itself hides straight quotes.
  const Case cases[] = {
      {"open https://grafana.example.com/kubernetis now",
       "open https://grafana.example.com/kubernetis now"},
      {"mail grafana@kubernetis.io", "mail grafana@kubernetis.io"},
      {"run `grafana --kubernetis`", "run `grafana --kubernetis`"},
      {"see ~/grafana/kubernetis.yaml", "see ~/grafana/kubernetis.yaml"},
      {"so grafana runs on \"kubernetis\"", "so Grafana runs on \"Kubernetes\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(apply_vocabulary(c.text, dictionary).text, c.expected);
}

}  // namespace
}  // namespace torvel::text_cleanup
