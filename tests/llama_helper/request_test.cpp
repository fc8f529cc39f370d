// Reading request texts: the accepted forms, and the exact error texts with their positions.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "helper_protocol.h"

namespace torvel::llama_helper {
namespace {

// The five members besides the action, without braces or a trailing comma, so a row can put more
// members before or after them with its own comma. Their values are the ones ReadAsTheSameRequest
// compares with, so change both together.
const std::string kRest =
    R"("modelPath":"m.gguf","systemPrompt":"sys","userPrompt":"user","temperature":0.2,"maxTokens":160)";

// Adds only the braces: commas between joined parts are the caller's.
std::string object(const std::string& members) {
  return "{" + members + "}";
}

// Arrays holding objects holding arrays, 2 x `pairs` levels deep.
std::string nested(int pairs) {
  // Each pair opens an array and then an object, so the closing loop must write the brace before
  // the bracket. One pair gives [{"a":true}], no pairs give a bare true, and the 10 pairs used
  // below are 20 levels.
  std::string text;
  for (int i = 0; i < pairs; ++i)
    text += R"([{"a":)";
  text += "true";
  for (int i = 0; i < pairs; ++i)
    text += "}]";
  return text;
}

// The name becomes part of the test's name, so it must be unique in the list and hold only
// letters, digits and underscores. The action is the one expected result that differs between
// rows.
struct Accepted {
  std::string name;
  std::string text;
  HelperAction action;
};

// GoogleTest runs a fixture's TEST_P bodies for each of its rows, so accepted and rejected texts
// need separate fixtures.
class AcceptedRequests : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedRequests, ReadAsTheSameRequest) {
  auto request = parse_helper_request(GetParam().text);
  // Stops the test here on failure, because the lines below read through the result, which holds a
  // request only on success.
  ASSERT_TRUE(request.has_value()) << request.error().message;
  EXPECT_EQ(request->action, GetParam().action);
  EXPECT_EQ(request->model_path, "m.gguf");
  EXPECT_EQ(request->system_prompt, "sys");
  EXPECT_EQ(request->user_prompt, "user");
  // Compared with the float literal: the double 0.2 is a different number, and an exact comparison
  // with it would fail.
  EXPECT_EQ(request->temperature, 0.2F);
  EXPECT_EQ(request->max_tokens, 160);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedRequests,
    ::testing::Values(
        Accepted{"NoAction", object(kRest), HelperAction::Generate},
        Accepted{"WarmupFirst", object(R"("action":"warmup",)" + kRest), HelperAction::Warmup},
        Accepted{"ActionLast", object(kRest + R"(,"action":"generate")"), HelperAction::Generate},
        Accepted{"ReorderedWithIgnored",
                 R"({"maxTokens":160,"x":[1,{"y":null}],"temperature":0.2,"userPrompt":"user",)"
                 R"("x":2,"systemPrompt":"sys","modelPath":"m.gguf","action":"warmup"})",
                 HelperAction::Warmup},
        Accepted{"OtherCaseIsIgnored",
                 object(R"("Action":"warmup","ACTION":1,"action ":2,)" + kRest),
                 HelperAction::Generate},
        Accepted{"ObjectFormAction", object(R"("action":{"warmup":null},)" + kRest),
                 HelperAction::Warmup},
        Accepted{"EscapedNames", object(R"("\u0061ction":"\u0067enerate",)" + kRest),
                 HelperAction::Generate},
        Accepted{"ArrayForm", R"(["warmup","m.gguf","sys","user",0.2,160])", HelperAction::Warmup},
        Accepted{"BlanksAround", " \t" + object(kRest) + "\r\n ", HelperAction::Generate},
        Accepted{
            "MultiLine",
            "{\r\n  \"modelPath\": \"m.gguf\",\r\n  \"systemPrompt\": \"sys\",\r\n"
            "  \"userPrompt\": \"user\",\r\n  \"temperature\": 0.2,\r\n  \"maxTokens\": 160\r\n}\n",
            HelperAction::Generate},
        Accepted{"DeepIgnoredValue", object(R"("deep":)" + nested(10) + "," + kRest),
                 HelperAction::Generate}),
    [](const auto& info) { return info.param.name; });

TEST(RequestValues, NumbersAndTexts) {
  // The arguments are pasted in as raw JSON, so a text must bring its own quotes and can carry
  // escapes for the parser to decode.
  auto read = [](const std::string& temperature, const std::string& max_tokens,
                 const std::string& user = "\"u\"") {
    return parse_helper_request(R"({"modelPath":"","systemPrompt":"","userPrompt":)" + user +
                                R"(,"temperature":)" + temperature + R"(,"maxTokens":)" +
                                max_tokens + "}");
  };
  EXPECT_EQ(read("1", "0")->temperature, 1.0F);
  // 1e39 is above the largest float, about 3.4e38, but fits a double: it is accepted and becomes
  // infinity. 1e400 exceeds a double too and is refused (TemperatureOutOfRange).
  EXPECT_TRUE(std::isinf(read("1e39", "0")->temperature));
  // The sign bit is tested because -0.0 and 0.0 compare equal. The same -0 is refused for
  // maxTokens.
  EXPECT_TRUE(std::signbit(read("-0", "0")->temperature));
  // The ends of the 32-bit range are accepted; one more, 2147483648, is refused
  // (MaxTokensTooLarge).
  EXPECT_EQ(read("0", "2147483647")->max_tokens, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(read("0", "-2147483648")->max_tokens, std::numeric_limits<std::int32_t>::min());
  // The raw literal leaves the escapes to the parser. The surrogate pair d83d, de00 must join into
  // the one character U+1F600, four bytes in UTF-8, and not become two characters.
  EXPECT_EQ(read("0", "0", R"("a\tb\u00e9\ud83d\ude00")")->user_prompt,
            "a\tb\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(read("0", "0", R"("")")->user_prompt, "");
  // Built with a length, since a "\0" literal would convert to an empty string and hide a lost
  // character.
  EXPECT_EQ(read("0", "0", R"("\u0000")")->user_prompt, std::string(1, '\0'));
}

struct Rejected {
  std::string name;
  std::string text;
  std::string error;
};

class RejectedRequests : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedRequests, GiveTheReaderText) {
  auto request = parse_helper_request(GetParam().text);
  ASSERT_FALSE(request.has_value());
  // The whole message is compared, so a change of wording or of position fails here.
  EXPECT_EQ(request.error().message, GetParam().error);
}

// Valid members to follow an action, so that a row using them fails only for what it puts around
// them.
const std::string kAfterAction =
    R"("modelPath":"m","systemPrompt":"","userPrompt":"","temperature":0,"maxTokens":1)";

INSTANTIATE_TEST_SUITE_P(
    Texts, RejectedRequests,
    ::testing::Values(
        Rejected{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        Rejected{"Blank", "   ", "EOF while parsing a value at line 1 column 3"},
        Rejected{"LoneLineFeed", "\n", "EOF while parsing a value at line 2 column 0"},
        Rejected{"OnlyAction", R"({"action":"warmup"})",
                 "missing field `modelPath` at line 1 column 19"},
        Rejected{"EmptyObject", "{}", "missing field `modelPath` at line 1 column 2"},
        Rejected{"WrongCaseName",
                 R"({"modelpath":"m","model_path":"m","systemPrompt":"","userPrompt":"",)"
                 R"("temperature":0,"maxTokens":1})",
                 "missing field `modelPath` at line 1 column 98"},
        Rejected{"UnknownVariant", R"({"action":"Generate","modelPath":"m"})",
                 "unknown variant `Generate`, expected `generate` or `warmup` at line 1 column 20"},
        Rejected{"EmptyVariant", R"({"action":"",)" + kAfterAction + "}",
                 "unknown variant ``, expected `generate` or `warmup` at line 1 column 12"},
        Rejected{"EmptyArray", "[]",
                 "invalid length 1, expected struct LlamaHelperRequest with 6 elements at line 1 "
                 "column 2"},
        Rejected{"FiveValues", R"(["warmup","m","s","u",0.2])",
                 "invalid length 5, expected struct LlamaHelperRequest with 6 elements at line 1 "
                 "column 26"},
        Rejected{"SevenValues", R"(["warmup","m","s","u",0.2,1,2])",
                 "trailing characters at line 1 column 29"},
        Rejected{"NullAction", R"({"action":null})", "expected value at line 1 column 11"},
        Rejected{"NumberAction", R"({"action":1})", "expected value at line 1 column 11"},
        Rejected{"ObjectActionWithValue", R"({"action":{"warmup":1}})",
                 "invalid type: integer `1`, expected unit at line 1 column 21"},
        Rejected{"BareString", R"("warmup")",
                 "invalid type: string \"warmup\", expected struct LlamaHelperRequest at line 1 "
                 "column 8"},
        Rejected{"BareNull", "null",
                 "invalid type: null, expected struct LlamaHelperRequest at line 1 column 4"},
        Rejected{"TrailingCommaInArray", R"(["warmup","m.gguf",])",
                 "trailing comma at line 1 column 20"},
        Rejected{"MissingCommaInArray", R"(["warmup" "m.gguf"])",
                 "expected `,` or `]` at line 1 column 11"},
        Rejected{"TrailingCommaInObject", R"({"action":"warmup",})",
                 "trailing comma at line 1 column 20"},
        Rejected{"DuplicateAction", R"({"action":"warmup","action":"warmup"})",
                 "duplicate field `action` at line 1 column 27"},
        Rejected{"NullTemperature",
                 R"({"modelPath":"m","systemPrompt":"","userPrompt":"","temperature":null})",
                 "invalid type: null, expected f32 at line 1 column 69"},
        Rejected{"StringTemperature", R"({"temperature":"0.2"})",
                 "invalid type: string \"0.2\", expected f32 at line 1 column 20"},
        Rejected{"NullModelPath", R"({"modelPath":null})",
                 "invalid type: null, expected a string at line 1 column 17"},
        Rejected{"TemperatureOutOfRange", R"({"temperature":1e400})",
                 "number out of range at line 1 column 20"},
        Rejected{"MaxTokensTooLarge", R"({"maxTokens":2147483648})",
                 "invalid value: integer `2147483648`, expected i32 at line 1 column 23"},
        Rejected{"MaxTokensFraction", R"({"maxTokens":160.0})",
                 "invalid type: floating point `160.0`, expected i32 at line 1 column 18"},
        Rejected{"MaxTokensNegativeZero", R"({"maxTokens":-0})",
                 "invalid type: floating point `-0.0`, expected i32 at line 1 column 15"},
        Rejected{"MaxTokensExponent", R"({"maxTokens":1e2})",
                 "invalid type: floating point `100.0`, expected i32 at line 1 column 16"},
        Rejected{"RawTab", "{\"userPrompt\":\"a\tb\"}",
                 "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                 "column 17"},
        Rejected{"MisspeltIgnoredValue", R"({"x":tru})", "expected ident at line 1 column 9"},
        Rejected{"ByteOrderMark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        Rejected{"SecondObject", object(R"("action":"warmup",)" + kAfterAction) + "{}",
                 "trailing characters at line 1 column 100"},
        Rejected{"MultiLineUnknownVariant", "{\n  \"action\": \"x\"",
                 "unknown variant `x`, expected `generate` or `warmup` at line 2 column 15"},
        Rejected{"ThirdLineWrongType", "{\r\n  \"action\": \"warmup\",\r\n  \"modelPath\": 5",
                 "invalid type: integer `5`, expected a string at line 3 column 16"},
        Rejected{"FormFeedAfter", object(kAfterAction) + "\n\f",
                 "trailing characters at line 2 column 1"},
        Rejected{"InvalidUtf8", "{\"userPrompt\":\"a\xFF\"}",
                 "invalid unicode code point at line 1 column 18"}),
    [](const auto& info) { return info.param.name; });

// The counterpart of the InvalidUtf8 row: the byte 0xFF is refused in userPrompt, whose text is
// kept, but not in a member that is skipped. The other members are valid, so a failure here can
// only come from that byte or from skipping "x".
TEST(RequestValues, InvalidBytesInsideIgnoredValuesAreReadPast) {
  auto request = parse_helper_request("{\"x\":\"\xFF\"," + kAfterAction + "}");
  ASSERT_TRUE(request.has_value()) << request.error().message;
}

}  // namespace
}  // namespace torvel::llama_helper
