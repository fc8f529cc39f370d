// The pure parts of usage events: key and host resolution, the distinct id, the properties, the
// outcome choice and word counting.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "telemetry/analytics_client.h"
#include "telemetry/analytics_config.h"
#include "telemetry/distinct_id.h"
#include "telemetry/usage_event.h"
#include "telemetry/usage_events.h"

namespace torvel::telemetry {
namespace {

using Environment = std::map<std::string, std::string>;

// The lambda copies the map, so the lookup stays valid after the caller's map is gone. A variable
// that is set but empty returns an empty string, while a missing one returns nullopt; the key and
// host cases below depend on that difference.
EnvironmentLookup lookup_in(const Environment& environment) {
  return [environment](std::string_view name) -> std::optional<std::string> {
    auto found = environment.find(std::string(name));
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

// The search stops at the first variable that is set, before its value is looked at. With the
// first variable set to "", the second to "b" and a built-in "c", the answer is nullopt: the blank
// value hides both others. Trimming comes after the choice, covers U+3000 as well as ASCII space,
// and leaves inner spaces and case alone.
TEST(AnalyticsKey, PresenceDecidesThenTheValueIsTrimmed) {
  struct Case {
    std::string name;
    Environment environment;
    std::string built_in;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {"built-in only", {}, "from-build", "from-build"},
      {"no key anywhere", {}, "", std::nullopt},
      {"blank built-in", {}, " \t\n", std::nullopt},
      {"first variable, trimmed", {{"TORVEL_POSTHOG_API_KEY", " \nfirst\u3000 "}}, "", "first"},
      {"first beats second", {{"TORVEL_POSTHOG_API_KEY", "a"}, {"POSTHOG_API_KEY", "b"}}, "c", "a"},
      {"empty first hides the others",
       {{"TORVEL_POSTHOG_API_KEY", ""}, {"POSTHOG_API_KEY", "b"}},
       "c",
       std::nullopt},
      {"blank first hides the built-in", {{"TORVEL_POSTHOG_API_KEY", "  "}}, "c", std::nullopt},
      {"second only", {{"POSTHOG_API_KEY", "\tb "}}, "c", "b"},
      {"blank second", {{"POSTHOG_API_KEY", " "}}, "c", std::nullopt},
      {"inner space and case kept", {{"POSTHOG_API_KEY", " Ab Cd "}}, "", "Ab Cd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_api_key(lookup_in(c.environment), c.built_in), c.key) << c.name;
  }
}

// The choice works as for the key, but a blank result turns into the default host instead of
// nothing. The chosen text is trimmed and otherwise kept, so trailing slashes, upper case and a
// missing scheme pass through.
TEST(AnalyticsHost, ABlankChosenVariableGivesTheDefault) {
  const std::string fallback(kDefaultAnalyticsHost);
  struct Case {
    std::string name;
    Environment environment;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"none", {}, fallback},
      {"first", {{"TORVEL_POSTHOG_HOST", " https://a.example/ "}}, "https://a.example/"},
      {"first beats second",
       {{"TORVEL_POSTHOG_HOST", "https://a"}, {"POSTHOG_HOST", "https://b"}},
       "https://a"},
      {"blank first gives the default, not the second",
       {{"TORVEL_POSTHOG_HOST", " "}, {"POSTHOG_HOST", "https://b"}},
       fallback},
      {"second", {{"POSTHOG_HOST", "HTTPS://B.example//"}}, "HTTPS://B.example//"},
      {"no scheme kept as is", {{"POSTHOG_HOST", "\tlocalhost:8000\n"}}, "localhost:8000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_host(lookup_in(c.environment)), c.host) << c.name;
  }
  // The cases above compare with the constant itself and would pass whatever it held, so its form
  // is pinned here.
  EXPECT_TRUE(fallback.starts_with("https://"));
  EXPECT_FALSE(fallback.ends_with("/"));
}

// The bytes FF and FE cannot occur in UTF-8. Such a value counts as absent, not as blank: a blank
// one would hide the second variable and give nullopt. The variables belong to the whole process,
// so they are unset before the last check and do not leak into later tests.
TEST(AnalyticsKey, TheProcessEnvironmentIsReadAtEachCallAndInvalidTextIsAbsent) {
  ::setenv("TORVEL_POSTHOG_API_KEY", "\xff\xfe", 1);
  ::setenv("POSTHOG_API_KEY", " second-variable ", 1);
  EXPECT_EQ(analytics_api_key(), "second-variable");
  ::setenv("POSTHOG_API_KEY", "changed-variable", 1);
  // A value cached by the first call would still be "second-variable" here.
  EXPECT_EQ(analytics_api_key(), "changed-variable");
  ::unsetenv("TORVEL_POSTHOG_API_KEY");
  ::unsetenv("POSTHOG_API_KEY");
  // The tests are built without a key: nothing is left to send with.
  EXPECT_EQ(analytics_api_key(), std::nullopt);
}

// Computes the reference digest directly with OpenSSL, apart from the function under test. SHA-256
// gives 32 bytes, hence 64 hex digits.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The high four bits come first: byte 0x2f gives '2' (0x2f >> 4 = 2), then 'f' (0x2f & 15 =
    // 15).
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

// The literal digests pin the salt. The loop below builds its expectation from kDistinctIdSalt, so
// a changed salt would pass there and fail only against the literals. Changing the salt gives each
// identifier a new id.
TEST(DistinctId, SaltedSha256InLowerCaseHex) {
  EXPECT_EQ(distinct_id_for(""),
            "28ad6ac1c67a6173d94ab677406988dddeee157438e9fd159871dff13abca672");
  EXPECT_EQ(distinct_id_for("abc"),
            "22b226d8fe91920b4e4c706f0203640d42abd74e8471db555ad640d5101015ad");
  // Lengths around the 64-byte block boundary, long, non-ASCII, case and white space differences.
  std::vector<std::string> identifiers = {"ABC", " abc", "abc ", "\u00e9t\u00e9",
                                          std::string(1000, 'q')};
  // SHA-256 padding needs at least nine bytes, so a 55-byte message fits in one block and a
  // 56-byte message takes two. The salt in front counts towards that length.
  for (std::size_t n = 36; n <= 48; ++n)
    identifiers.push_back(std::string(n, 'x'));
  std::set<std::string> seen;
  for (const std::string& identifier : identifiers) {
    const std::string id = distinct_id_for(identifier);
    EXPECT_EQ(id, sha256_hex(std::string(kDistinctIdSalt) + identifier)) << identifier;
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{64}"))) << id;
    // insert reports false for a repeated id, so "ABC", " abc" and "abc " must not be trimmed or
    // folded together before hashing.
    EXPECT_TRUE(seen.insert(id).second) << identifier;
  }
  EXPECT_EQ(distinct_id_for(std::string(38, 'x')),
            "7c9579ef994a6ace1460df873a8a1ab1e2d652701f6a231d9479870ae8a5eed2");
}

TEST(UsageEvent, CommonPropertiesAndInsertion) {
  UsageEvent event = make_usage_event("app_opened", "id");
  add_common_properties(event);
  // The four names checked below make up the whole map, so a new common property has to be added
  // here and to the later totals.
  EXPECT_EQ(event.properties.size(), 4u);
  EXPECT_EQ(event.properties.at("source"), json::Value("desktop-shell"));
  EXPECT_EQ(event.properties.at("app_version"), json::Value(std::string(kAppVersion)));
  EXPECT_EQ(event.properties.at("platform"), json::Value("linux"));
  EXPECT_EQ(event.properties.at("arch"), json::Value("x86_64"));

  // Six insertions use five new names, because the second "state" overwrites the first: 4 + 5 = 9.
  // An empty string, false and zero are real values and must not be dropped as if they were
  // missing.
  insert_event_property(event, "state", std::string("Idle"));
  insert_event_property(event, "state", std::string("FocusLost"));  // replaces
  insert_event_property(event, "engine", std::string());
  insert_event_property(event, "commit", false);
  insert_event_property(event, "word_count", std::uint64_t{0});
  insert_event_property(event, "odd", std::string("\"q\" \\ \n \u00e9"));
  EXPECT_EQ(event.properties.size(), 9u);
  EXPECT_EQ(event.properties.at("state"), json::Value("FocusLost"));

  // The request body carries exactly these, each of its JSON type.
  auto body = json::parse(capture_body("loopback-project", event));
  // The lines below dereference the parsed body, so the test has to stop here if parsing failed.
  ASSERT_TRUE(body.has_value()) << body.error().message;
  std::vector<std::string> members;
  // The names are gathered in sequence, so the comparison checks the order of the members as well
  // as their presence.
  for (const auto& member : body->as_object())
    members.push_back(member.key);
  EXPECT_EQ(members,
            (std::vector<std::string>{"api_key", "event", "distinct_id", "uuid", "properties"}));
  EXPECT_EQ(body->find("event")->as_string(), "app_opened");
  EXPECT_EQ(body->find("distinct_id")->as_string(), "id");
  const json::Value* properties = body->find("properties");
  EXPECT_EQ(properties->as_object().size(), 9u);
  EXPECT_EQ(properties->find("engine")->as_string(), "");
  EXPECT_EQ(properties->find("commit")->as_bool(), false);
  EXPECT_EQ(properties->find("word_count")->as_u64(), 0u);
  // The quote, backslash and line break must be escaped in the body for parsing to give back the
  // same text.
  EXPECT_EQ(properties->find("odd")->as_string(), "\"q\" \\ \n \u00e9");
}

// The 48-bit time fills the first twelve hex digits, so 0x0123456789AB reads 01234567-89ab. The
// next digit is the version, 7, and the fourth group starts with 8, 9, a or b because its top two
// bits are 10.
TEST(UsageEvent, IdentifiersAreTimeOrderedVersion7) {
  const std::string uuid = uuid_v7(0x0123456789ABULL);
  EXPECT_TRUE(std::regex_match(
      uuid, std::regex("01234567-89ab-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << uuid;
  // Both events may be made within the same millisecond, so the time alone cannot keep their
  // identifiers apart.
  EXPECT_NE(make_usage_event("a", "b").uuid, make_usage_event("a", "b").uuid);
}

// resolve_host keeps trailing slashes, so they are removed here, however many there are; otherwise
// the joined path would start with a double slash.
TEST(CaptureAddress, TrailingSlashesGo) {
  for (const char* host : {"https://h.example", "https://h.example/", "https://h.example///"}) {
    EXPECT_EQ(capture_address(host), "https://h.example/i/v0/e/") << host;
  }
}

// The comparison is exact: case, a trailing space or an extra letter makes a different state. A
// state outside the three, even an empty one, counts as not failed.
TEST(DictationOutcome, OnlyTheThreeFailureStatesFailExactly) {
  for (const char* failed : {"NoMicrophone", "NoSpeech", "Error"}) {
    EXPECT_TRUE(is_failed_dictation_state(failed)) << failed;
  }
  for (const char* completed :
       {"Idle", "FocusLost", "SetupRequired", "error", "Error ", "nospeech", "", "NoMicrophones"}) {
    EXPECT_FALSE(is_failed_dictation_state(completed)) << completed;
  }
}

// A word is counted per run, not per separator: in "one\ttwo\r\nthree" the CR and LF form one gap,
// giving 3. Text has to be decoded first, since testing single bytes could take the A0 inside a
// letter for a no-break space.
TEST(DictationOutcome, WordsAreRunsOfNonWhiteSpaceCodePoints) {
  struct Case {
    std::string text;
    std::uint64_t words;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {" \t\r\n ", 0},
      {"  two   words\n", 2},
      {"one\ttwo\r\nthree", 3},
      {"a\u00a0b\u3000c", 3},
      {"a\u200bb", 1},                   // zero width space joins
      {"a\u180eb\ufeffc", 1},            // neither is White_Space
      {"\u00e0\u00e0 \u00e0\u0085", 2},  // C3 A0 is one letter; U+0085 separates
      {"end.", 1},
      {"\xff\xfe x", 2},  // bytes that are not UTF-8 belong to a word
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_words(c.text), c.words) << c.text;
  }
}

}  // namespace
}  // namespace torvel::telemetry
