/*
 * Checks how quotations, code, addresses and paths are hidden from later text changes and put
 * back. Protecting swaps each such part for a numbered placeholder and returns the shortened text
 * with a list of the parts. Restoring uses the number as an index into that list, so text and list
 * belong together.
 */
#include "text_cleanup/spans.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace torvel::text_cleanup {
namespace {

using testing::kClose;
using testing::kOpen;
using testing::placeholder;

TEST(ProtectedSpans, EachKindIsHiddenInPassOrder) {
  struct Case {
    std::string text;
    std::string protected_text;
    std::vector<std::string> spans;
  };
  // Numbers follow the order of the passes, not the position in the text, so inline code gets 0
  // and the quotation around it gets 1. A web address ends before the sentence's full stop, a bare
  // domain is left alone, and curly quotes do not count as a quotation.
  const Case cases[] = {
      {"plain text", "plain text", {}},
      {"a ```x\n  y``` b `c  d` c",
       "a " + placeholder(0) + " b " + placeholder(1) + " c",
       {"```x\n  y```", "`c  d`"}},
      {"say \"um yes\" “um”", "say " + placeholder(0) + " “um”", {"\"um yes\""}},
      {"see https://a.io/x. Then", "see " + placeholder(0) + ". Then", {"https://a.io/x"}},
      {"mail b@c.io, ok", "mail " + placeholder(0) + ", ok", {"b@c.io"}},
      {"go to example.com", "go to example.com", {}},
      {"C:\\Temp\\um file", placeholder(0) + " file", {"C:\\Temp\\um"}},
      {"and/or ~/x ./y ../z",
       "and" + placeholder(0) + " " + placeholder(1) + " " + placeholder(2) + " " + placeholder(3),
       {"/or", "~/x", "./y", "../z"}},
      // A quotation holding inline code takes the code's placeholder into its own span.
      {"\"run `ls  -l` now\"", placeholder(1), {"`ls  -l`", "\"run " + placeholder(0) + " now\""}},
  };
  for (const auto& c : cases) {
    ProtectedText result = protect_spans(c.text);
    EXPECT_EQ(result.text, c.protected_text) << c.text;
    EXPECT_EQ(result.spans, c.spans) << c.text;
    // In the last row span 1 itself holds placeholder 0, so the round trip succeeds only if
    // placeholders inside restored text are expanded too.
    EXPECT_EQ(restore_spans(result.text, result.spans), c.text);
  }
}

TEST(ProtectedSpans, RestoreReadsOnlyWellFormedPlaceholders) {
  const std::vector<std::string> spans = {"zero", "one"};
  struct Case {
    std::string text;
    std::string expected;
  };
  // Whatever cannot be read as an index into the two spans stays in the text as it was. The
  // 23-digit number fits no 64-bit integer and must be refused, not wrapped round to a valid
  // index.
  const Case cases[] = {
      {placeholder(1) + placeholder(0), "onezero"},
      {kOpen + "+1" + kClose, "one"},
      {kOpen + "2" + kClose, kOpen + "2" + kClose},  // out of range
      {kOpen + "x" + kClose, kOpen + "x" + kClose},  // not a number
      {kOpen + "" + kClose, kOpen + kClose},         // empty
      {kOpen + "99999999999999999999999" + kClose, kOpen + "99999999999999999999999" + kClose},
      {"a" + kOpen + "0 tail", "a" + kOpen + "0 tail"},  // never closed
  };
  for (const auto& c : cases)
    EXPECT_EQ(restore_spans(c.text, spans), c.expected);
  EXPECT_EQ(restore_spans(placeholder(0), {}), placeholder(0));
}

TEST(ProtectedSpans, TextHoldingPlaceholderCharactersComesBackUnchanged) {
  const std::string texts[] = {
      placeholder(0) + " and " + placeholder(1),
      "lonely " + kOpen + " and " + kClose + " marks",
      "\"quoted " + placeholder(0) + "\" plus `code`",
  };
  // Only the round trip is asserted. The third text is the hard one: it already holds placeholder
  // 0 and also has parts to hide.
  for (const auto& text : texts) {
    ProtectedText result = protect_spans(text);
    EXPECT_EQ(restore_spans(result.text, result.spans), text);
  }
}

TEST(ProtectedSpans, PlaceholderRanges) {
  const std::string text = "a" + placeholder(12) + "b" + kOpen;
  auto ranges = placeholder_ranges(text);
  ASSERT_EQ(ranges.size(), 1u);
  // Byte offsets with an exclusive end: "a" fills byte 0, and placeholder 12 takes 3 + 2 + 3 = 8
  // bytes, so the range is 1 to 9. The unclosed mark at the end adds no range.
  EXPECT_EQ(ranges[0].start, 1u);
  EXPECT_EQ(ranges[0].end, 1u + placeholder(12).size());
}

}  // namespace
}  // namespace torvel::text_cleanup
