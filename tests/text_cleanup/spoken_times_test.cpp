/*
 * Checks the rewriting of spoken clock times as digits, first on whole phrases and then on the
 * small parsers for hours, minutes and am/pm.
 */
#include "text_cleanup/spoken_times.h"

#include <gtest/gtest.h>

namespace torvel::text_cleanup {
namespace {

TEST(SpokenTimes, Normalisation) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // "Quarter to" counts back from the hour, so one o'clock wraps to 12:45. An hour followed by
  // minutes needs am or pm, which is why "three thirty" stays, and single minutes are padded:
  // "three five pm" gives 3:05pm.
  const Case cases[] = {
      {"Half past three", "3:30"},
      {"Half Past Twelve", "12:30"},
      {"quarter past eleven", "11:15"},
      {"quarter to one", "12:45"},
      {"quarter to twelve", "11:45"},
      {"at three thirty pm today", "at 3:30pm today"},
      {"twelve thirty a m", "12:30am"},
      {"one twenty five p.m", "1:25pm"},
      {"three five pm", "3:05pm"},
      {"10 fifteen a.m.", "10:15am."},
      {"7 p.m.", "7pm."},
      {"at 9 AM", "at 9am"},
      {"05 pm", "5pm"},
      {"13 pm", "13 pm"},
      {"seven o'clock", "seven o'clock"},
      {"three thirty", "three thirty"},
      {"seven oh five pm", "seven oh 5pm"},
      {"someone pm", "someone pm"},  // word boundaries
      {"nine\u00a0pm", "9pm"},       // Unicode white space
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_spoken_times(c.text), c.expected) << c.text;
}

TEST(SpokenTimes, WordValues) {
  EXPECT_EQ(parse_hour_word("TWELVE"), 12);
  EXPECT_EQ(parse_hour_word("thirteen"), std::nullopt);
  EXPECT_EQ(number_word_value("nineteen"), 19);
  // Unlike the hour and minute parsers, this one expects lower case.
  EXPECT_EQ(number_word_value("Nineteen"), std::nullopt);
  // Tens and units are added: 50 + 9.
  EXPECT_EQ(parse_minute_words("Fifty  Nine"), 59);
  EXPECT_EQ(parse_minute_words("one two three"), std::nullopt);
  EXPECT_EQ(parse_minute_words("twenty bogus"), std::nullopt);
  EXPECT_EQ(parse_am_pm("A.M."), "am");
  EXPECT_EQ(parse_am_pm("p m"), "pm");
  EXPECT_EQ(parse_am_pm("pmx"), std::nullopt);
}

}  // namespace
}  // namespace torvel::text_cleanup
