/*
 * Checks the three text searches used for cleanup: finding dictionary patterns, finding links and
 * measuring edit distance. The first two report byte ranges into the text, which the tests cut out
 * and compare as strings. The distance counts characters instead, so it must not be mixed with
 * those offsets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text_cleanup/dictionary_matcher.h"
#include "text_cleanup/levenshtein.h"
#include "text_cleanup/link_finder.h"

namespace torvel::text_cleanup {
namespace {

// Returns each match as the pattern's index and the text as it was written, for example "1:NEW
// YORK".
std::vector<std::string> all_matches(const std::vector<std::string_view>& patterns,
                                     std::string_view text) {
  DictionaryMatcher matcher(patterns);
  std::vector<std::string> found;
  std::size_t from = 0;
  while (auto match = matcher.find(text, from)) {
    found.push_back(std::to_string(match->pattern) + ":" +
                    std::string(text.substr(match->start, match->end - match->start)));
    // Resuming at the end keeps matches from overlapping: "aaaaa" gives two of "aa" and one letter
    // left over. An empty match would never move forward, so the loop relies on empty patterns not
    // matching.
    from = match->end;
  }
  return found;
}

// The earliest start wins, then the longest pattern, then the lower index. Word boundaries are not
// checked at this level: "new york" is found inside "new yorker".
TEST(DictionaryMatcher, LeftmostLongestWithAsciiFolding) {
  struct Case {
    std::vector<std::string_view> patterns;
    std::string_view text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"new", "new york"}, "I love NEW YORK city", {"1:NEW YORK"}},
      {{"new york", "new"}, "new yorker", {"0:new york"}},
      {{"gpt", "GPT"}, "a gpt b GPT", {"0:gpt", "0:GPT"}},  // equal length: the earlier pattern
      {{"york", "new york"}, "new york", {"1:new york"}},   // leftmost start wins over order
      {{"ab", "b"}, "aab", {"0:ab"}},
      {{"aa"}, "aaaaa", {"0:aa", "0:aa"}},  // non-overlapping
      {{"é"}, "É é", {"0:é"}},              // only ASCII letters fold
      {{"", "x"}, "x", {"1:x"}},            // an empty pattern never matches
      {{"abc"}, "ab", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(all_matches(c.patterns, c.text), c.expected) << c.text;
  }
}

// Closing punctuation is left out of a link, but a bracket opened inside it stays: in "x_(y))" the
// first ")" belongs to the address and the second to the sentence. An "@" within a web address
// does not start a second link.
TEST(LinkFinder, FindsAddressesAndTheirEnds) {
  struct Case {
    std::string_view text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"see https://example.com/a?b=1.", {"https://example.com/a?b=1"}},
      {"mail joe.doe+x@mail.example.org, then", {"joe.doe+x@mail.example.org"}},
      {"go to example.com now", {}},  // a bare domain is not a link
      {"joe@localhost", {}},          // the domain needs a dot
      {"(see http://a.org/x_(y)) ok", {"http://a.org/x_(y)"}},
      {"<http://a.org>", {"http://a.org"}},
      {"https://bücher.de/straße x", {"https://bücher.de/straße"}},
      {"http:// nothing", {}},
      {"a https://x.org/u@v.org b", {"https://x.org/u@v.org"}},
      {"x.y@a-b.co.uk. next", {"x.y@a-b.co.uk"}},
      {"1http://x.io", {"http://x.io"}},  // a scheme starts with a letter
      {"first http://a.io and b@c.io", {"http://a.io", "b@c.io"}},
      {"say 'http://a.io'", {"http://a.io"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    for (const auto& link : find_links(c.text)) {
      found.emplace_back(c.text.substr(link.start, link.end - link.start));
    }
    EXPECT_EQ(found, c.expected) << c.text;
  }
}

// Counting bytes would give 3 for "日本語" against "日本", since the missing character takes three
// bytes; the right answer is 1.
TEST(Levenshtein, CountsCharacters) {
  struct Case {
    std::string_view a;
    std::string_view b;
    std::size_t distance;
  };
  const Case cases[] = {
      {"", "", 0},           {"abc", "", 3},      {"", "ab", 2},       {"kitten", "sitting", 3},
      {"café", "cafe", 1},  // é is one character, two bytes
      {"日本語", "日本", 1}, {"flaw", "lawn", 2}, {"same", "same", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(levenshtein_chars(c.a, c.b), c.distance) << c.a << " / " << c.b;
    // Swapping the arguments must not change the distance.
    EXPECT_EQ(levenshtein_chars(c.b, c.a), c.distance);
  }
}

}  // namespace
}  // namespace torvel::text_cleanup
