// The checks every model reply passes: decoration, the length check and the spoken-time repair.

#include "detorvel/output_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace torvel::detorvel {
namespace {

// One row of the table below. The name is also handed to gtest as the suffix of the test's name,
// so it must be unique and hold only letters, digits and underscores.
struct Case {
  std::string name;
  std::string input;
  std::string reply;
  std::string expected;
};

class PostprocessTest : public ::testing::TestWithParam<Case> {};

TEST_P(PostprocessTest, GivesTheExpectedText) {
  const Case& c = GetParam();
  // The reply goes in first and the input second, the reverse of the order in Case. Both are
  // strings, so a swap would still compile.
  EXPECT_EQ(postprocess_model_output(c.reply, c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostprocessTest,
    ::testing::Values(
        Case{"fenced", "hello there", "```\nHello there.\n```", "Hello there."},
        Case{"fence_with_language_tag", "hello there", "```text\nHello there.\n```",
             "text\nHello there."},
        Case{"assistant_label", "hello there", "assistant: Sure thing.", "Sure thing."},
        Case{"capitalised_label_stays", "hello there", "Assistant: Sure thing.",
             "Assistant: Sure thing."},
        Case{"repeated_label", "hello there", "assistantassistant: Hi.", "Hi."},
        Case{"label_prefix_of_word", "hello there", "assistants unite", "s unite"},
        Case{"empty_reply", "  hello there ", "", "hello there"},
        Case{"only_backticks", "hello there", " ``` \n ``` ", "hello there"},
        Case{"far_too_short", "please send the report to the whole team today", "Done.",
             "please send the report to the whole team today"},
        Case{"short_but_enough", "please send the report to the whole team today",
             "Send the report.", "Send the report."},
        Case{"punctuation_is_no_word", "one two three", "Yes !!", "one two three"},
        Case{"short_with_marker_goes_to_repair", "call at 9am no I mean next  week at 10",
             "Call at 10.", "Call next week at 10am."},
        Case{"no_at_after_marker", "meet at 2pm no I mean 5pm", "Meet at 5pm.", "Meet at 5pm."},
        Case{"weekday_repair", "move it to 2pm no I mean Friday at 3", "Move it to 3pm.",
             "Move it to Friday at 3pm."},
        Case{"already_applied", "move it to 2pm no I mean Friday at 3", "Move it to Friday at 3pm.",
             "Move it to Friday at 3pm."},
        Case{"no_meridiem_before_gives_pm", "meet at 2 no I mean tomorrow at 4", "Meet at 4.",
             "Meet tomorrow at 4pm."},
        Case{"comma_marker", "meet at 2pm no, I mean Monday at 3", "Meet at 2pm.",
             "Meet Monday at 3pm."},
        Case{"not_a_day_word", "meet at 2pm no I mean on Friday at 3", "Meet at 2pm.",
             "Meet at 2pm."},
        Case{"reply_without_number", "meet at 2pm no I mean Friday at 3", "Meet soon", "Meet soon"},
        // The word after the time keeps its space.
        Case{"suffix_word_keeps_space", "meet at 2 no I mean Monday at 5", "Meet at 2 tomorrow.",
             "Meet Monday at 5pm tomorrow."},
        // A number that cannot be a clock time is never rewritten.
        Case{"room_number_is_no_time", "meet in room 101 at 2pm no I mean Friday at 3",
             "Meet in room 101.", "Meet in room 101."},
        Case{"time_before_room_number", "meet at 2pm in room 101 no I mean Friday at 3",
             "Meet at 2pm in room 101.", "Meet Friday at 3pm in room 101."},
        Case{"lower_cased_meridiem", "lunch at 1 no I mean today at 2PM", "Lunch at 1.",
             "Lunch today at 2pm."}),
    [](const auto& info) { return info.param.name; });

TEST(OutputChecks, CountsWordsWithLettersOrDigits) {
  // Hello, world and 42 count; the lone hyphen and the exclamation marks do not.
  EXPECT_EQ(count_words("  Hello,   world - 42 !! "), 3u);
  // The dash is several bytes long in UTF-8 but no letter, so taking each non-ASCII byte for a
  // letter would give 1 here.
  EXPECT_EQ(count_words("— ... ?"), 0u);
  EXPECT_EQ(count_words("café über"), 2u);
}

TEST(OutputChecks, AlphanumericKeyKeepsLettersAndDigits) {
  EXPECT_EQ(alphanumeric_key("Next  Week"), "nextweek");
  EXPECT_EQ(alphanumeric_key("10:30 AM!"), "1030am");
  // Only ASCII letters are lowered: the N of "Next" changes, while Ü is kept as it stands.
  EXPECT_EQ(alphanumeric_key("Über-5"), "Über5");
}

TEST(OutputChecks, NumberTokens) {
  struct TokenCase {
    std::string text;
    std::vector<std::string> tokens;
  };
  // A token may not touch other letters, which rules out "3rd", "a2" and "2pmish". A trailing
  // colon stays in the token, a full stop does not.
  const std::vector<TokenCase> cases = {
      {"at 2pm and 10:30am then 7", {"2pm", "10:30am", "7"}},
      {"the 3rd a2 2pmish", {}},
      {"at 5: sharp", {"5:"}},
      {"9AM.", {"9AM"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    // Each pair is a half-open byte range, so end minus start is the token's length.
    for (auto [start, end] : extract_numbers(c.text))
      found.push_back(c.text.substr(start, end - start));
    EXPECT_EQ(found, c.tokens) << c.text;
  }
}

TEST(OutputChecks, MeridiemSuffix) {
  EXPECT_EQ(meridiem_suffix("10PM"), "pm");
  EXPECT_EQ(meridiem_suffix("am"), "am");
  // A lone "m" is too short to hold a suffix, while a bare "am" with no digits counts.
  EXPECT_EQ(meridiem_suffix("m"), std::nullopt);
  EXPECT_EQ(meridiem_suffix("10"), std::nullopt);
}

}  // namespace
}  // namespace torvel::detorvel
