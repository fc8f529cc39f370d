/*
 * Checks pattern compilation, Unicode matching, captures, repeated search, replacement, escaping,
 * malformed input and use from several threads. Patterns expected to be valid go through
 * must_compile, and template cases continue through replaced, which turns "nothing matched" back
 * into the subject. The tests share no state, so their order does not matter. Offsets are bytes of
 * the UTF-8 subject, not characters.
 */
#include "core/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace torvel {
namespace {

// Only for patterns that must compile, since the value is moved out right after the check. A
// pattern meant to fail calls Regex::compile directly.
Regex must_compile(std::string_view pattern, RegexOptions options = {}) {
  auto regex = Regex::compile(pattern, options);
  EXPECT_TRUE(regex.has_value()) << pattern;
  return std::move(*regex);
}

// With no match the template call returns no value, so the subject stands in as the unchanged
// text.
std::string replaced(const Regex& regex, std::string_view subject, std::string_view tmpl) {
  return regex.replace_all_template(subject, tmpl).value_or(std::string(subject));
}

TEST(Regex, CompileErrorNamesTheOffset) {
  // The pattern is three bytes long, so offset 3 is its end, where the closing parenthesis is
  // found missing.
  auto regex = Regex::compile("a(b");
  ASSERT_FALSE(regex.has_value());
  EXPECT_EQ(regex.error().kind, ErrorKind::InvalidInput);
  EXPECT_NE(regex.error().message.find("offset 3"), std::string::npos) << regex.error().message;
}

TEST(Regex, UnicodeClassesAndBoundaries) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool matches;
  };
  // is_match accepts a match anywhere in the subject, so the class patterns are anchored at both
  // ends: one character outside the class then fails the case.
  const Case cases[] = {
      {R"(^\s+$)", "\u00a0\u2003\u3000\t\n", true},  // no-break, em and ideographic spaces
      {R"(\bcafé\b)", "un café noir", true},
      {R"(\bcaf\b)", "un café noir", false},  // é is a word character
      {R"(^\w+$)", "Ωμέγα", true},
      {R"(^\d+$)", "٣٤", true},  // Arabic-Indic digits
      {R"(a$)", "a\n", false},   // "$" is the very end, not before a final line feed
      {R"(^b)", "a\nb", false},  // "^" is the very start
      {R"(a.b)", "a\nb", false},
      {R"((?s)a.b)", "a\nb", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(must_compile(c.pattern).is_match(c.subject), c.matches)
        << c.pattern << " / " << c.subject;
  }
}

TEST(Regex, CaseInsensitiveUsesUnicodeFolding) {
  // The ß is the same in pattern and subject; only the other letters, ω among them, differ in
  // case.
  auto regex = must_compile("straße ω", {.case_insensitive = true});
  EXPECT_TRUE(regex.is_match("STRAßE Ω"));
  EXPECT_TRUE(must_compile("(?i)ÉCOLE").is_match("école"));
  auto kelvin = must_compile("k", {.case_insensitive = true});
  EXPECT_TRUE(kelvin.is_match("\u212a"));  // the Kelvin sign folds to k
  EXPECT_FALSE(must_compile("abc").is_match("ABC"));
}

TEST(Regex, FindReportsGroupsAndOffsets) {
  auto regex = must_compile(R"((?P<hour>\d+):(?P<minute>\d+)(x)?)");
  // The digits start at byte 3 and the match ends before byte 8, as end() is exclusive.
  auto match = regex.find("at 10:45 now");
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->start(), 3u);
  EXPECT_EQ(match->end(), 8u);
  EXPECT_EQ(match->text(), "10:45");
  EXPECT_EQ(match->named("hour"), "10");
  EXPECT_EQ(match->named("minute"), "45");
  EXPECT_EQ(match->named("missing"), "");
  // An unknown name and a group that took no part both read as empty text; participated() is what
  // tells the latter apart.
  EXPECT_FALSE(match->participated(3));
  EXPECT_EQ(match->group(3), "");
  // Named and unnamed groups share one numbering: hour is 1, minute 2 and (x) 3. The whole match
  // is not counted.
  EXPECT_EQ(regex.group_index("minute"), 2u);
  EXPECT_EQ(regex.capture_count(), 3u);
  // Byte 9 is the "n" of "now", past the time. A start beyond the end of the subject, as in the
  // next check, also gives no match.
  EXPECT_FALSE(regex.find("at 10:45 now", 9).has_value());
  EXPECT_FALSE(regex.find("x", 5).has_value());
}

TEST(Regex, FindAllIsNonOverlappingAndHandlesEmptyMatches) {
  auto words = must_compile(R"(\w+)");
  std::vector<std::string> found;
  for (const auto& m : words.find_all("one, två; 三"))
    found.emplace_back(m.text());
  EXPECT_EQ(found, (std::vector<std::string>{"one", "två", "三"}));

  // Matches start at 0 and 2, and the fifth "a" is left over; overlapping matches would give four.
  EXPECT_EQ(must_compile("aa").find_all("aaaaa").size(), 2u);
  // Empty matches advance by whole characters, never splitting a UTF-8 sequence.
  EXPECT_EQ(replaced(must_compile("x*"), "aé", "-"), "-a-é-");
  // An empty subject still has one position, so the empty match is replaced once.
  EXPECT_EQ(replaced(must_compile("x*"), "", "-"), "-");
}

TEST(Regex, TemplateReplacement) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* tmpl;
    const char* expected;
  };
  // In the "$$1 $ ${" row, "$$" yields one dollar and the 1 is plain text, while a lone "$" and an
  // unclosed "${" are copied as they stand. The last row's number is too big for a 64-bit integer
  // and counts as a group that does not exist.
  const Case cases[] = {
      {R"([ \t]+([,.;:!?]))", "hello , world .", "$1", "hello, world."},
      {R"(([,;:!?])([A-Za-z]))", "a,b;c", "$1 $2", "a, b; c"},
      {R"((a)|(b))", "ab", "[$1|$2]", "[a|][|b]"},  // a group that did not take part is empty
      {R"((?P<w>\w+))", "hi", "${w}-$w-${1}", "hi-hi-hi"},
      {R"((\w))", "a", "$1b", "ab"},  // the digits after "$" name the group
      {R"((\w))", "a", "$9", ""},     // no such group
      {R"((\w))", "a", "$$1 $ ${", "$1 $ ${"},
      {R"((\w))", "a", "$99999999999999999999999", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replaced(must_compile(c.pattern), c.subject, c.tmpl), c.expected) << c.pattern;
  }
  EXPECT_FALSE(must_compile("z").replace_all_template("abc", "$0").has_value());
}

TEST(Regex, CallbackAndLiteralReplacement) {
  auto regex = must_compile(R"(\d+)");
  // Each match is replaced by what the callback returns: 1 becomes 2 and 22 becomes 44.
  auto doubled = regex.replace_all("a1b22", [](const RegexMatch& m) {
    return std::to_string(std::stoi(std::string(m.text())) * 2);
  });
  EXPECT_EQ(doubled, "a2b44");
  // The literal form inserts "$1" as it is, without reading it as a group.
  EXPECT_EQ(regex.replace_all_literal("cost 5", "$1"), "cost $1");
}

TEST(Regex, LiteralPatternsAndEscaping) {
  // As a literal, "+" and the parentheses match themselves, yet case is still ignored.
  auto literal = must_compile("c++ (x)", {.case_insensitive = true, .literal = true});
  EXPECT_EQ(literal.replace_all_literal("use C++ (X) now", "C"), "use C now");
  const std::string specials = "a.b*c+d?e(f)g[h]i{j}k|l^m$n\\o/p #\t\x01é";
  auto escaped = must_compile(regex_escape(specials));
  const std::string subject = "xx" + specials + "yy";
  auto match = escaped.find(subject);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->text(), specials);
  EXPECT_FALSE(escaped.is_match("a-b*c+d"));
}

TEST(Regex, InvalidUtf8SubjectsAreSearchedSafely) {
  auto regex = must_compile(R"(\bok\b)");
  // The three stray bytes are not valid UTF-8. Counting bytes, "ok" starts at 7: "bad " takes
  // four, the two bad ones and a space three.
  std::string subject = "bad \xff\xfe ok \xc3";
  auto match = regex.find(subject);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->start(), 7u);
}

TEST(Regex, CompiledPatternIsSharedAcrossThreads) {
  const Regex regex = must_compile(R"((\w+)@(\w+))");
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized; each thread writes only its own element, so
  // no lock is needed.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string subject = "user" + std::to_string(t) + "@host" + std::to_string(i);
        auto m = regex.find(subject);
        if (m && m->group(1) == "user" + std::to_string(t)) ++ok[t];
      }
    });
  }
  // Joining first makes every count final before it is read.
  for (auto& thread : threads)
    thread.join();
  for (int count : ok)
    EXPECT_EQ(count, 2000);
}

}  // namespace
}  // namespace torvel
