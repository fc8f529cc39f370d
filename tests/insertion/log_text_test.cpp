#include "insertion/log_text.h"

#include <gtest/gtest.h>

namespace torvel::insertion {
namespace {

TEST(LogText, FingerprintCountsScalarsBytesAndWords) {
  const std::string fingerprint = text_log_fingerprint("Grüße  aus\nBerlin");
  EXPECT_TRUE(fingerprint.starts_with("chars=17 bytes=19 words=3 hash=")) << fingerprint;
  EXPECT_EQ(fingerprint.size(), std::string("chars=17 bytes=19 words=3 hash=").size() + 16);
  // The hash depends on the text, and the same text always gives the same one.
  EXPECT_EQ(text_log_fingerprint("abc"), text_log_fingerprint("abc"));
  EXPECT_NE(text_log_fingerprint("abc"), text_log_fingerprint("abd"));
  EXPECT_TRUE(text_log_fingerprint("").starts_with("chars=0 bytes=0 words=0 hash="));
}

TEST(LogText, TruncateJoinsWhiteSpaceAndCutsOnACharacterBoundary) {
  struct Case {
    std::string input;
    std::string expected;
  };
  std::string long_ascii;
  for (int i = 0; i < 60; ++i)
    long_ascii += "abcd ";  // 300 bytes
  std::string long_umlauts(239, 'x');
  long_umlauts += "ää";
  const Case cases[] = {
      {"a\n\n  b", "a b"},
      {"  padded\ttext  ", "padded text"},
      {long_ascii, long_ascii.substr(0, 240) + "..."},
      // Byte 240 falls inside "ä": the cut goes back to the boundary before it.
      {long_umlauts, std::string(239, 'x') + "..."},
      {std::string(240, 'y'), std::string(240, 'y')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(truncate_for_log(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace torvel::insertion
