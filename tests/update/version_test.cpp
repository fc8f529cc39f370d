/*
 * Exercises parse_version and compare_versions through their results alone. Accepted texts are
 * checked field by field and refused ones by the exact error message. Ordering is checked on
 * parsed pairs, so those tests also depend on the parser accepting their inputs.
 */
#include <gtest/gtest.h>

#include "update/version.h"

namespace torvel::update {
namespace {

TEST(Version, ReadsReleasesPreReleasesAndBuildMetadata) {
  auto plain = parse_version("0.1.18");
  // ASSERT, not EXPECT: the lines below dereference the result, so the test must stop here if
  // parsing failed.
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->major, 0u);
  EXPECT_EQ(plain->minor, 1u);
  EXPECT_EQ(plain->patch, 18u);

  auto full = parse_version("1.2.3-rc.1+build.7");
  ASSERT_TRUE(full) << full.error().message;
  // The pre-release is split at its dots into strings, so "rc.1" gives "rc" and "1", while the
  // build part stays one string with its dot.
  EXPECT_EQ(full->prerelease, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(full->build, "build.7");
  EXPECT_EQ(full->text, "1.2.3-rc.1+build.7");
}

TEST(Version, RefusesMalformedTexts) {
  // The 20-digit number is 2^64, one more than an unsigned 64-bit integer holds; it must be
  // refused, not wrapped to 0.
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "v1.2.3",
                           " 1.2.3",
                           "1.2.3 ",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1..3",
                           "1.2.3-",
                           "1.2.3-rc..1",
                           "1.2.3-01",
                           "1.2.3+",
                           "1.2.3-rc_1",
                           "-1.2.3",
                           "1.2.x",
                           "18446744073709551616.0.0",
                           "1.2.3\n"}) {
    auto version = parse_version(text);
    EXPECT_FALSE(version) << '"' << text << '"';
    if (!version) {
      EXPECT_EQ(version.error().message, "Invalid version \"" + std::string(text) + "\".");
    }
  }
}

TEST(Version, OrdersByPrecedence) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  // Several pairs would fail if compared as plain text: "0.1.10" sorts before "0.1.9" character by
  // character, yet 10 is the higher patch number.
  const Case cases[] = {
      {"0.1.18", "0.1.19"},
      {"0.1.19", "0.2.0"},
      {"0.9.9", "1.0.0"},
      {"0.1.9", "0.1.10"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-9", "1.0.0-10"},
      {"1.0.0-10", "1.0.0-a"},
  };
  for (const Case& c : cases) {
    auto lower = parse_version(c.lower);
    auto higher = parse_version(c.higher);
    ASSERT_TRUE(lower && higher) << c.lower << " " << c.higher;
    // Both directions are checked, so a comparison that gave the same sign for either order would
    // fail.
    EXPECT_TRUE(compare_versions(*lower, *higher) < 0) << c.lower << " < " << c.higher;
    EXPECT_TRUE(compare_versions(*higher, *lower) > 0) << c.higher << " > " << c.lower;
  }
}

TEST(Version, BuildMetadataDoesNotCount) {
  auto a = parse_version("1.0.0+a");
  auto b = parse_version("1.0.0+b");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(compare_versions(*a, *b) == 0);
}

}  // namespace
}  // namespace torvel::update
