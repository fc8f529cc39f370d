/*
 * Checks how the finished text is adapted to the program it goes into. An app type is detected
 * from process, window title and host, a style is looked up for that type, and the style is
 * applied by name. The casual styles drop the last full stop, and the very casual one also lowers
 * the first letter of sentences, except in words that need their capital.
 */
#include "text_cleanup/writing_style.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace torvel::text_cleanup {
namespace {

TEST(AppType, Detection) {
  struct Case {
    std::optional<std::string> process;
    std::optional<std::string> title;
    std::optional<std::string> host;
    AppType expected;
  };
  // Email wins when the sources disagree: a Gmail title outweighs a Slack host. Any source may be
  // absent, and with none at all the type is the general one.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, kAppTypeOther},
      {"firefox", "Inbox - Gmail", "app.slack.com", kAppTypeEmail},
      {"thunderbird", "", std::nullopt, kAppTypeEmail},
      {"chromium", "", "app.hey.com", kAppTypeEmail},
      {"SLACK", std::nullopt, std::nullopt, kAppTypeMessaging},
      {"code", "hardwired.txt", std::nullopt, kAppTypeMessaging},  // no word boundaries
      {"gedit", "notes.txt", std::nullopt, kAppTypeOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_app_type(c.process, c.title, c.host), c.expected)
        << c.process.value_or("-") << " " << c.title.value_or("-");
  }
}

TEST(WritingStyle, Casual) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Only a single closing full stop goes, along with trailing blanks. It stays after other end
  // marks, after abbreviations in either case, and when it is the whole text.
  const Case cases[] = {
      {"Hello world.  ", "Hello world"},
      {"Wait...", "Wait..."},
      {"Really?.", "Really?."},
      {"(see above).", "(see above)"},
      {"Meet at 5 p.m.", "Meet at 5 p.m."},
      {"apples vs.", "apples vs."},
      {"and so on ETC.", "and so on ETC."},
      {".", "."},
      {"  ", ""},
      {"He said \"yes\".", "He said \"yes\""},
      {"Call 911.", "Call 911"},
      {"Done. Next.", "Done. Next"},
      {"Ready!", "Ready!"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(apply_casual_style(c.text), c.expected) << c.text;
}

TEST(WritingStyle, StylesByName) {
  const std::vector<std::string> none;
  // Formal, empty and unknown names leave the text exactly as it is, trailing spaces included.
  EXPECT_EQ(apply_writing_style("Hi there.  ", "formal", none), "Hi there.  ");
  EXPECT_EQ(apply_writing_style("Hi there.", "", none), "Hi there.");
  EXPECT_EQ(apply_writing_style("Hi there.", "unknown", none), "Hi there.");
  EXPECT_EQ(apply_writing_style("Hi there.", " Casual ", none), "Hi there");
  EXPECT_EQ(apply_writing_style("Hi there.", "VERY_CASUAL", none), "hi there");
  EXPECT_EQ(apply_writing_style("Hi there.", "verycasual", none), "hi there");
}

TEST(WritingStyle, VeryCasual) {
  struct Case {
    std::string_view text;
    std::vector<std::string> terms;
    std::string_view expected;
  };
  // A sentence starts after an end mark only if white space follows, so "World" in "Hello.World"
  // keeps its capital. "I" stays but "A" is lowered, so being a single letter is not what protects
  // a word. Dictionary terms keep their case, even when listed with blanks around them.
  const Case cases[] = {
      {"Hello there. How are you? Fine", {}, "hello there. how are you? fine"},
      {"Hello.World", {}, "hello.World"},
      {"I think so. NASA and iPhone. McDonald's", {}, "I think so. NASA and iPhone. McDonald's"},
      {"I'm in. I’m out", {}, "I'm in. I’m out"},
      {"(Great) she said", {}, "(great) she said"},
      {"\"Yes\" she said", {}, "\"yes\" she said"},
      {"3 Apples", {}, "3 Apples"},
      {"Hello\nWorld", {}, "hello\nworld"},
      {"Kubernetes is up.", {"Kubernetes"}, "Kubernetes is up"},
      {"New York is big", {"  New York"}, "New York is big"},
      {"Über alles. Élan", {}, "über alles. élan"},
      {"Go!\u00a0Now", {}, "go!\u00a0now"},
      {"A", {}, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_writing_style(c.text, "very-casual", c.terms), c.expected) << c.text;
  }
}

TEST(WritingStyle, Helpers) {
  EXPECT_EQ(trim_text_end("a b \u3000\n"), "a b");
  EXPECT_EQ(last_whitespace_word("one two\u00a0three  "), "three");
  EXPECT_EQ(last_whitespace_word(" \t"), std::nullopt);
  settings::WritingStyles styles{"formal", "casual", "very-casual"};
  EXPECT_EQ(writing_style_for(styles, kAppTypeMessaging), "casual");
  EXPECT_EQ(writing_style_for(styles, kAppTypeOther), "very-casual");
  // A replacement contributes the text it produces, not the text it looks for.
  EXPECT_EQ(dictionary_terms({testing::replacement("ny", "New York"), testing::vocabulary("K8s")}),
            (std::vector<std::string>{"New York", "K8s"}));
}

}  // namespace
}  // namespace torvel::text_cleanup
