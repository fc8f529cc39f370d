// Typed records through field tables: a request record with the helper protocol's fields proves the
// exact texts and positions; settings-like records cover defaults, aliases, enumerations, tagged
// entries, ranges and the parsed-value path.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/record.h"

namespace torvel::json {
namespace {

// ---- a request record with the helper protocol's fields
// --------------------------------------------

enum class Action { Generate, Warmup };

// The member initialisers double as defaults: a field that its table marks as defaulted keeps this
// value when the text does not mention it. Here that concerns action alone; the other five are
// required, so their initial values do not survive a successful read.
struct Request {
  Action action = Action::Generate;
  std::string modelPath;
  std::string systemPrompt;
  std::string userPrompt;
  float temperature = 0.0f;
  std::int32_t maxTokens = 0;
};

struct Reply {
  bool ok = false;
  std::optional<std::string> output;
  std::optional<std::string> error;
};

}  // namespace

// An explicit specialisation has to stand in a namespace that encloses the primary template, so
// the unnamed namespace is closed before the tables and opened again after them. It also has to
// come before the first use that would instantiate it.
template <>
struct Table<Action> {
  // Names are matched exactly, case included, and a fault lists them in this order.
  static constexpr auto table =
      enumeration<Action>({{"generate", Action::Generate}, {"warmup", Action::Warmup}});
};

template <>
struct Table<Request> {
  // The first argument is the wording used after "expected" in type and length faults. The order
  // of the fields matters in three ways: it is the order of the array form, the order of the
  // written members, and the order in which missing fields are looked for. That is why
  // `{"action":"warmup"}` complains about modelPath although four more fields are missing too.
  static constexpr auto table = record<Request>(
      "struct LlamaHelperRequest", defaulted("action", &Request::action),
      required("modelPath", &Request::modelPath), required("systemPrompt", &Request::systemPrompt),
      required("userPrompt", &Request::userPrompt), required("temperature", &Request::temperature),
      required("maxTokens", &Request::maxTokens));
};

template <>
struct Table<Reply> {
  // The order here is the order in the written line. The two optional members are written as null
  // when unset, so a reply has the same three members in success and failure.
  static constexpr auto table =
      record<Reply>("struct LlamaHelperResponse", required("ok", &Reply::ok),
                    required("output", &Reply::output), required("error", &Reply::error));
};

namespace {

// The five required members, without braces or a leading comma, 90 bytes long. SecondObject
// depends on that length: with its braces the first object takes 92 bytes, so the second one
// starts at column 93.
constexpr std::string_view kRest =
    R"("modelPath":"m.gguf","systemPrompt":"s","userPrompt":"u","temperature":0.2,"maxTokens":160)";

// The extra members go straight in front of kRest, so they have to be empty or end with their own
// comma. They start at column 2, behind the brace, and the expected columns are counted from
// there: in `{"action":"",` the closing quote of the empty value is column 12.
std::string request_with(std::string_view first_members) {
  return "{" + std::string(first_members) + std::string(kRest) + "}";
}

struct RequestCase {
  std::string name;
  std::string text;
  std::string error;  // empty: accepted
};

// Prints the name alone, since the texts are long and some hold raw control bytes.
void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

class RequestReader : public ::testing::TestWithParam<RequestCase> {};

// An empty expected error selects the success branch, which checks acceptance but not the values
// read; those are compared in the separate tests further down.
TEST_P(RequestReader, GivesTheExactText) {
  const auto& c = GetParam();
  auto request = read_json<Request>(c.text);
  if (c.error.empty()) {
    EXPECT_TRUE(request.has_value()) << request.error().message;
  } else {
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().message, c.error);
  }
}

// A prefix rather than a whole message: the case appends the count and the rest. As a std::string
// it can be joined to a literal with +, which two literals cannot.
const std::string kLong = "invalid length ";
const std::string kInvalidF32 = "invalid type: null, expected f32";

// A short array is reported by the index of the first missing element without a default: `[]` says
// length 1 because action, index 0, takes its default and modelPath cannot. A repeated known name
// is refused once the name is read, column 27 in ActionTwice, before its value. Values of unknown
// members are checked for structure but not for meaning: `ture` and `[1,]` fail, while `1e400`, a
// raw 0xFF byte and a lone surrogate pass. An i32 takes no float spelling, so `160.0`, `1e2` and
// `-0` are refused, and 2147483648 is one above its maximum.
INSTANTIATE_TEST_SUITE_P(
    Lines, RequestReader,
    ::testing::Values(
        RequestCase{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        RequestCase{"OnlyAction", R"({"action":"warmup"})",
                    "missing field `modelPath` at line 1 column 19"},
        RequestCase{
            "WrongCaseAction", R"({"action":"Generate","modelPath":"m"})",
            "unknown variant `Generate`, expected `generate` or `warmup` at line 1 column 20"},
        RequestCase{
            "EmptyArray", "[]",
            "invalid length 1, expected struct LlamaHelperRequest with 6 elements at line 1 "
            "column 2"},
        RequestCase{"NullAction", R"({"action":null})", "expected value at line 1 column 11"},
        RequestCase{"BareString", R"("warmup")",
                    "invalid type: string \"warmup\", expected struct LlamaHelperRequest at line 1 "
                    "column 8"},
        RequestCase{"BareNull", "null",
                    "invalid type: null, expected struct LlamaHelperRequest at line 1 column 4"},
        RequestCase{"ArrayTrailingComma", R"(["warmup","m.gguf",])",
                    "trailing comma at line 1 column 20"},
        RequestCase{"ArrayMissingComma", R"(["warmup" "m.gguf"])",
                    "expected `,` or `]` at line 1 column 11"},
        // Members in any order, ignored members anywhere, the action optional.
        RequestCase{"Reordered",
                    R"({"maxTokens":1,"x":[{"y":[]}],"userPrompt":"u","temperature":1,)"
                    R"("systemPrompt":"s","x":null,"modelPath":"m","action":"warmup"})",
                    ""},
        RequestCase{"OtherCaseActionIsIgnored", request_with(R"("Action":"bogus","ACTION":1,)"),
                    ""},
        RequestCase{"ModelPathMisspelt",
                    R"({"modelpath":"m","model_path":"m","systemPrompt":"s","userPrompt":"u",)"
                    R"("temperature":1,"maxTokens":1})",
                    "missing field `modelPath` at line 1 column 100"},
        RequestCase{"EscapedNames", request_with(R"("\u0061ction":"\u0067enerate",)"), ""},
        RequestCase{"ActionGENERATE", request_with(R"("action":"GENERATE",)"),
                    "unknown variant `GENERATE`, expected `generate` or `warmup` at line 1 "
                    "column 20"},
        RequestCase{"ActionWithBlank", request_with(R"("action":"generate ",)"),
                    "unknown variant `generate `, expected `generate` or `warmup` at line 1 "
                    "column 21"},
        RequestCase{"ActionEmpty", request_with(R"("action":"",)"),
                    "unknown variant ``, expected `generate` or `warmup` at line 1 column 12"},
        RequestCase{"ActionObjectForm", request_with(R"("action":{"warmup":null},)"), ""},
        RequestCase{"ActionObjectFormNotNull", request_with(R"("action":{"warmup":1},)"),
                    "invalid type: integer `1`, expected unit at line 1 column 21"},
        RequestCase{"ActionObjectFormTwoMembers",
                    request_with(R"("action":{"warmup":null,"generate":null},)"),
                    "expected value at line 1 column 24"},
        RequestCase{"ActionObjectFormEmpty", request_with(R"("action":{},)"),
                    "expected value at line 1 column 12"},
        RequestCase{"ActionObjectFormNumberName", request_with(R"("action":{1:null},)"),
                    "invalid type: integer `1`, expected variant identifier at line 1 column 12"},
        RequestCase{"ActionArray", request_with(R"("action":["warmup"],)"),
                    "expected value at line 1 column 11"},
        RequestCase{"TemperatureNull",
                    R"({"modelPath":"m","systemPrompt":"s","userPrompt":"u","temperature":null})",
                    kInvalidF32 + " at line 1 column 71"},
        RequestCase{"ModelPathNull", R"({"modelPath":null})",
                    "invalid type: null, expected a string at line 1 column 17"},
        RequestCase{"ActionTwice", request_with(R"("action":"warmup","action":"warmup",)"),
                    "duplicate field `action` at line 1 column 27"},
        RequestCase{"IgnoredTwice", request_with(R"("x":1,"x":2,)"), ""},
        RequestCase{
            "IgnoredDeeplyNested",
            request_with("\"x\":" + std::string(20, '[') + "{\"a\":" + std::string(20, '[') +
                         std::string(20, ']') + "}" + std::string(20, ']') + ","),
            ""},
        RequestCase{"IgnoredMisspeltTrue", request_with(R"("x":ture,)"),
                    "expected ident at line 1 column 7"},
        RequestCase{"IgnoredTrailingCommaInArray", request_with(R"("x":[1,],)"),
                    "expected value at line 1 column 9"},
        RequestCase{"IgnoredHugeNumber", request_with(R"("x":1e400,)"), ""},
        RequestCase{"TemperatureOutOfRange",
                    R"({"modelPath":"m","systemPrompt":"s","userPrompt":"u","temperature":1e400})",
                    "number out of range at line 1 column 72"},
        RequestCase{"TemperatureString",
                    R"({"modelPath":"m","systemPrompt":"s","userPrompt":"u","temperature":"0.2"})",
                    "invalid type: string \"0.2\", expected f32 at line 1 column 72"},
        RequestCase{"MaxTokensAboveRange",
                    R"({"modelPath":"m","systemPrompt":"s","userPrompt":"u","temperature":1,)"
                    R"("maxTokens":2147483648})",
                    "invalid value: integer `2147483648`, expected i32 at line 1 column 91"},
        RequestCase{"MaxTokensWithFraction",
                    R"({"modelPath":"m","systemPrompt":"s","userPrompt":"u","temperature":1,)"
                    R"("maxTokens":160.0})",
                    "invalid type: floating point `160.0`, expected i32 at line 1 column 86"},
        RequestCase{"MaxTokensMinusZero",
                    R"({"modelPath":"m","systemPrompt":"s","userPrompt":"u","temperature":1,)"
                    R"("maxTokens":-0})",
                    "invalid type: floating point `-0.0`, expected i32 at line 1 column 83"},
        RequestCase{"MaxTokensExponent",
                    R"({"modelPath":"m","systemPrompt":"s","userPrompt":"u","temperature":1,)"
                    R"("maxTokens":1e2})",
                    "invalid type: floating point `100.0`, expected i32 at line 1 column 84"},
        RequestCase{"RawTabInPrompt",
                    R"({"modelPath":"m","systemPrompt":"s","userPrompt":"a)"
                    "\t"
                    R"("})",
                    "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                    "column 52"},
        RequestCase{"ByteOrderMark", "\xEF\xBB\xBF" + request_with(""),
                    "expected value at line 1 column 1"},
        RequestCase{"ThirdLineWrongType",
                    "{\r\n  \"action\": \"generate\",\r\n  \"modelPath\": 5\r\n}",
                    "invalid type: integer `5`, expected a string at line 3 column 16"},
        RequestCase{"SecondLineUnknownAction", "{\n  \"action\": \"x\"\n}",
                    "unknown variant `x`, expected `generate` or `warmup` at line 2 column 15"},
        RequestCase{"SecondObject", request_with("") + request_with(""),
                    "trailing characters at line 1 column 93"},
        RequestCase{"FinalLineFeed", request_with("") + "\n", ""},
        RequestCase{"FormFeedAfter", request_with("") + "\n\f",
                    "trailing characters at line 2 column 1"},
        RequestCase{"NoBreakSpaceAfter", request_with("") + "\n\xC2\xA0",
                    "trailing characters at line 2 column 1"},
        RequestCase{"LoneLineFeed", "\n", "EOF while parsing a value at line 2 column 0"},
        RequestCase{"InvalidUtf8InPrompt",
                    R"({"modelPath":"m","systemPrompt":"s","userPrompt":"a)"
                    "\xFF"
                    R"(b"})",
                    "invalid unicode code point at line 1 column 54"},
        RequestCase{"InvalidUtf8InIgnoredValue", request_with("\"x\":\"\xFF\","), ""},
        RequestCase{"LoneSurrogateInIgnoredValue", request_with(R"("x":"\udc00",)"), ""},
        RequestCase{"ArrayForm", R"(["warmup","m","s","u",0.5,7])", ""},
        RequestCase{"ArrayFormSeven", R"(["warmup","m","s","u",0.5,7,8])",
                    "trailing characters at line 1 column 29"},
        RequestCase{"ArrayFormSevenTrailingComma", R"(["warmup","m","s","u",0.5,7,])",
                    "trailing comma at line 1 column 29"},
        RequestCase{
            "ArrayFormFive", R"(["warmup","m","s","u",0.5])",
            kLong + "5, expected struct LlamaHelperRequest with 6 elements at line 1 column 26"},
        RequestCase{"ArrayFormSixEof", R"(["warmup","m","s","u",0.5,7)",
                    "EOF while parsing a list at line 1 column 27"},
        RequestCase{"ArrayFormCommaEof", R"(["warmup","m",)",
                    "EOF while parsing a value at line 1 column 14"}));

// The raw literal keeps its backslashes and the JSON reader then resolves them, so `C:\\models` in
// the text becomes a path with one backslash. The empty systemPrompt shows that a required field
// has to be present, not filled.
TEST(RequestReader, ReadsEveryField) {
  auto request = read_json<Request>(
      R"({"action":"warmup","modelPath":"C:\\models\\m.gguf","systemPrompt":"",)"
      R"("userPrompt":"a\tb\u00e9\ud83d\ude00","temperature":0.2,"maxTokens":-2147483648})");
  ASSERT_TRUE(request.has_value()) << request.error().message;
  EXPECT_EQ(request->action, Action::Warmup);
  EXPECT_EQ(request->modelPath, "C:\\models\\m.gguf");
  EXPECT_EQ(request->systemPrompt, "");
  EXPECT_EQ(request->userPrompt, "a\tb\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(request->temperature, 0.2f);
  // The lowest i32. Its digits without the sign, 2147483648, would not fit, so the range check has
  // to take the sign into account.
  EXPECT_EQ(request->maxTokens, std::numeric_limits<std::int32_t>::min());
}

// The object lists the members in reverse table order, so the test also shows that input order has
// no effect. Request has no operator==, so the records are compared through their written form.
TEST(RequestReader, ArrayFormEqualsObjectForm) {
  auto from_array = read_json<Request>(R"(["warmup","m","s","u",0.5,7])");
  auto from_object = read_json<Request>(
      R"({"maxTokens":7,"temperature":0.5,"userPrompt":"u","systemPrompt":"s","modelPath":"m",)"
      R"("action":"warmup"})");
  ASSERT_TRUE(from_array.has_value() && from_object.has_value());
  EXPECT_EQ(to_json(*from_array), to_json(*from_object));
  // The comparison above could not notice a fault shared by both records; the spelled-out text
  // does, and it fixes the member order to that of the table.
  EXPECT_EQ(to_json(*from_array),
            R"({"action":"warmup","modelPath":"m","systemPrompt":"s","userPrompt":"u",)"
            R"("temperature":0.5,"maxTokens":7})");
}

// The number is read as f64 and then narrowed to f32. A value beyond f32 but within f64, such as
// 1e39, becomes infinity and is accepted, while 1e400 is beyond f64 as well and is refused in
// TemperatureOutOfRange.
TEST(RequestReader, TemperatureIsTheNearestF32) {
  struct Case {
    const char* written;
    float expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // 16777217 is 2^24 + 1, which f32 cannot hold; it lies halfway between two neighbours and goes
  // to the even one, 16777216. The last two rows sit at the upper edge: 3.4028235e38 rounds down
  // to the largest f32, while 3.4028235677973366e38 as f64 is the midpoint between that and 2^128,
  // and the tie goes to infinity. Converting the text straight to f32 would give the largest f32
  // there instead.
  const Case cases[] = {{"0.2", 0.2f},
                        {"1", 1.0f},
                        {"1e39", inf},
                        {"-1e39", -inf},
                        {"-0", -0.0f},
                        {"16777217", 16777216.0f},
                        {"3.4028235e38", std::numeric_limits<float>::max()},
                        {"3.4028235677973366e38", inf}};
  for (const auto& c : cases) {
    // Temperature comes last so that the tested spelling can be appended to a fixed start that
    // already holds the other required fields.
    auto request = read_json<Request>(
        std::string(R"({"modelPath":"m","systemPrompt":"s","userPrompt":"u","maxTokens":1,)") +
        "\"temperature\":" + c.written + "}");
    ASSERT_TRUE(request.has_value()) << c.written << ": " << request.error().message;
    EXPECT_EQ(request->temperature, c.expected) << c.written;
    // Needed for the `-0` row, as -0.0f and 0.0f compare equal.
    EXPECT_EQ(std::signbit(request->temperature), std::signbit(c.expected)) << c.written;
  }
}

TEST(ReplyWriter, WritesTheThreeMembersInOrder) {
  EXPECT_EQ(to_json(Reply{true, std::string(), std::nullopt}),
            R"({"ok":true,"output":"","error":null})");
  EXPECT_EQ(to_json(Reply{false, std::nullopt, std::string("missing field `modelPath`")}),
            R"({"ok":false,"output":null,"error":"missing field `modelPath`"})");
  EXPECT_EQ(to_json(Reply{true, std::string("a\n\"\t\x01\xC3\xA9"), std::nullopt}),
            R"({"ok":true,"output":"a\n\"\t\u0001)"
            "\xC3\xA9"
            R"(","error":null})");
}

// ---- settings-like records
// ------------------------------------------------------------------------

struct Hotkey {
  // The five fields are all defaulted in the table, so `{}` is a complete hotkey and
  // `{"ctrl":true}` leaves the other four at these values.
  std::int32_t mode = 0;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  std::int32_t virtualKey = 0;
};

struct Phrase {
  std::string phrase;
  std::string text;
};

struct Recipe {
  std::string id;
  std::string name;
  std::string description;
  std::string prompt;
};

struct Replacement {
  std::string from;
  std::string to;
  bool aiLearned = false;
};

struct Vocabulary {
  std::string word;
  bool aiLearned = false;
};

using DictionaryEntry = std::variant<Replacement, Vocabulary>;

enum class Position { TopLeft, TopCenter, TopRight, BottomLeft, BottomCenter, BottomRight };

// These initialisers are not the defaults of a settings document for provider and cloudModel;
// cleanup_key_defaults supplies those.
struct Cleanup {
  std::string provider;
  std::string cloudModel;
  std::string apiKey;
  std::int32_t timeoutMs = 0;
  float temperature = 0.0f;
};

// Serves two places that have to agree: the initialiser of Settings::cleanup, used when the
// `cleanup` member is absent, and starting_from in the table, used when the member is there but
// leaves fields out. Fields not set here keep the initialisers of Cleanup.
Cleanup cleanup_key_defaults() {
  Cleanup c;
  c.provider = "azure";
  c.cloudModel = "fast";
  return c;
}

// For the defaulted fields, an edit to an initialiser here changes what `{}` reads as.
struct Settings {
  Hotkey hotkey;
  std::uint64_t historyLimit = 100;
  std::vector<std::string> excludedApps;
  std::vector<DictionaryEntry> dictionary;
  std::vector<Phrase> phrases;
  std::vector<Recipe> recipes;
  // Without this call an absent `cleanup` member would leave an empty provider, while
  // `"cleanup":{}` would give "azure".
  Cleanup cleanup = cleanup_key_defaults();
  Position position = Position::BottomCenter;
  float vadThreshold = 0.5f;
  std::optional<std::uint64_t> durationMs;
};

// A plain constant rather than a Table specialisation, because this record is read as one
// alternative of the tagged entry and not by itself. `ai_learned` is a second accepted spelling of
// the same field: giving both is a duplicate, and writing uses aiLearned.
constexpr auto kReplacementTable =
    record<Replacement>("struct variant UserDictionaryEntry::Replacement",
                        required("from", &Replacement::from), required("to", &Replacement::to),
                        defaulted("aiLearned", &Replacement::aiLearned).also("ai_learned"));
// In the array form the tag takes the first place and these fields follow in order:
// `["vocabulary","w",true]`. One element more is refused with "invalid length 3, expected 2
// elements in sequence", so the tag is not counted.
constexpr auto kVocabularyTable = record<Vocabulary>(
    "struct variant UserDictionaryEntry::Vocabulary", required("word", &Vocabulary::word),
    defaulted("aiLearned", &Vocabulary::aiLearned).also("ai_learned"));

}  // namespace

template <>
struct Table<Hotkey> {
  static constexpr auto table =
      record<Hotkey>("struct HotkeyConfig", defaulted("mode", &Hotkey::mode),
                     defaulted("ctrl", &Hotkey::ctrl), defaulted("shift", &Hotkey::shift),
                     defaulted("alt", &Hotkey::alt), defaulted("virtualKey", &Hotkey::virtualKey));
};

template <>
struct Table<Phrase> {
  // Both fields are required; `["a"]` gives "invalid length 1" because index 1, text, is missing.
  static constexpr auto table = record<Phrase>(
      "struct PhraseEntry", required("phrase", &Phrase::phrase), required("text", &Phrase::text));
};

template <>
struct Table<Recipe> {
  // The defaulted field sits between required ones. For `["1","n"]` the reader takes the default
  // for index 2, description, and then stops at index 3, prompt, hence "invalid length 3" for an
  // array of two.
  static constexpr auto table = record<Recipe>(
      "struct Recipe", required("id", &Recipe::id), required("name", &Recipe::name),
      defaulted("description", &Recipe::description), required("prompt", &Recipe::prompt));
};

template <>
struct Table<DictionaryEntry> {
  // The tag may stand anywhere in the object, and its value picks the table that the remaining
  // members are read with. So `{"aiLearned":5,"kind":"x"}` is refused for the unknown `x` and not
  // for the number. Members that belong to the other alternative count as unknown and are ignored.
  static constexpr auto table = tagged<DictionaryEntry>(
      "kind", "internally tagged enum UserDictionaryEntry",
      alternative("replacement", kReplacementTable), alternative("vocabulary", kVocabularyTable));
};

template <>
struct Table<Position> {
  // Six names make the fault text say "expected one of" before the list, whereas the two names of
  // Action are joined with "or".
  static constexpr auto table = enumeration<Position>({{"top-left", Position::TopLeft},
                                                       {"top-center", Position::TopCenter},
                                                       {"top-right", Position::TopRight},
                                                       {"bottom-left", Position::BottomLeft},
                                                       {"bottom-center", Position::BottomCenter},
                                                       {"bottom-right", Position::BottomRight}});
};

template <>
struct Table<Cleanup> {
  // The record starts from the result of cleanup_key_defaults, and members in the text then
  // overwrite it. read_only keeps ApiKey out of written documents, so a record read back from one
  // has the default key. The two spellings of the model name are one field: both together are a
  // duplicate, reported under the first spelling.
  static constexpr auto table =
      record<Cleanup>(
          "struct AiPostProcessingSettings", defaulted("Provider", &Cleanup::provider),
          defaulted("ElvarCleanupModel", &Cleanup::cloudModel).also("ElVarCleanupModel"),
          defaulted("ApiKey", &Cleanup::apiKey).read_only(),
          defaulted("TimeoutMs", &Cleanup::timeoutMs),
          defaulted("Temperature", &Cleanup::temperature))
          .starting_from(&cleanup_key_defaults);
};

template <>
struct Table<Settings> {
  // durationMs is marked required, but being optional it may still be absent from an object. The
  // array form is stricter: the nine defaulted fields before it are filled in, and `[]` then fails
  // with "invalid length 9" at its index.
  static constexpr auto table = record<Settings>(
      "struct AppSettings", defaulted("hotkey", &Settings::hotkey),
      defaulted("historyLimit", &Settings::historyLimit),
      defaulted("excludedApps", &Settings::excludedApps),
      defaulted("dictionary", &Settings::dictionary), defaulted("phrases", &Settings::phrases),
      defaulted("recipes", &Settings::recipes), defaulted("cleanup", &Settings::cleanup),
      defaulted("position", &Settings::position),
      defaulted("vadThreshold", &Settings::vadThreshold),
      required("durationMs", &Settings::durationMs));
};

namespace {

// One document with two expected outcomes, since the same tables read JSON text directly and also
// read a value that parse has built. Parsed values carry no positions, so the two messages often
// differ in nothing else.
struct SettingsCase {
  std::string name;
  std::string text;
  std::string text_error;   // the reader's text over JSON text ("" = accepted)
  std::string value_error;  // the same document parsed first ("-" = same text without position)
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
  *os << c.name;
}

std::string without_position(const std::string& message) {
  // Searches from the end, because the message may quote document text that holds the same words.
  const auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

class SettingsReader : public ::testing::TestWithParam<SettingsCase> {};

// The text path reads straight into the record; the value path builds a generic value first and
// converts it, so it can differ where building settles something, such as a repeated key.
TEST_P(SettingsReader, TextAndValuePaths) {
  const auto& c = GetParam();
  auto from_text = read_json<Settings>(c.text);
  if (c.text_error.empty()) {
    EXPECT_TRUE(from_text.has_value()) << from_text.error().message;
  } else {
    ASSERT_FALSE(from_text.has_value());
    EXPECT_EQ(from_text.error().message, c.text_error);
  }
  // This step has its own nesting limit. The Nesting case passes the first path, where the 200
  // brackets belong to an unknown member and are skipped, but parse refuses them, so that case
  // ends at the return below.
  auto parsed = parse(c.text);
  if (!parsed) return;  // syntax faults exist only on the text path
  auto from_parsed = from_value<Settings>(*parsed);
  const std::string expected =
      c.value_error == "-" ? without_position(c.text_error) : c.value_error;
  if (expected.empty()) {
    EXPECT_TRUE(from_parsed.has_value()) << from_parsed.error().message;
  } else {
    ASSERT_FALSE(from_parsed.has_value());
    EXPECT_EQ(from_parsed.error().message, expected);
  }
}

// parse keeps one value per key, so on the value path a repeated historyLimit is accepted, and a
// repeated kind goes on to fail for the missing word. Two spellings of one field are different
// keys, so they survive parse and are refused on both paths. A surplus array element is met as
// trailing characters in text, column 22 in PhraseArrayLong being the start of the third element,
// but as a wrong length in a parsed array.
INSTANTIATE_TEST_SUITE_P(
    Documents, SettingsReader,
    ::testing::Values(
        SettingsCase{"EmptyObject", "{}", "", ""},
        // An Option field without a default is required in the array form.
        SettingsCase{"EmptyArray", "[]",
                     "invalid length 9, expected struct AppSettings with 10 elements at line 1 "
                     "column 2",
                     "-"},
        SettingsCase{"NotARecord", "5",
                     "invalid type: integer `5`, expected struct AppSettings at line 1 column 1",
                     "-"},
        SettingsCase{"HotkeyModeFloat", R"({"hotkey":{"mode":1.0}})",
                     "invalid type: floating point `1.0`, expected i32 at line 1 column 21", "-"},
        SettingsCase{"VirtualKeyTooLarge", R"({"hotkey":{"virtualKey":4294967295}})",
                     "invalid value: integer `4294967295`, expected i32 at line 1 column 34", "-"},
        SettingsCase{"HotkeyNull", R"({"hotkey":null})",
                     "invalid type: null, expected struct HotkeyConfig at line 1 column 14", "-"},
        SettingsCase{"HistoryLimitNegative", R"({"historyLimit":-1})",
                     "invalid value: integer `-1`, expected u64 at line 1 column 18", "-"},
        SettingsCase{"HistoryLimitMax", R"({"historyLimit":18446744073709551615})", "", ""},
        SettingsCase{"ExcludedAppsNull", R"({"excludedApps":null})",
                     "invalid type: null, expected a sequence at line 1 column 20", "-"},
        SettingsCase{"PhrasesObject", R"({"phrases":{}})",
                     "invalid type: map, expected a sequence at line 1 column 11", "-"},
        SettingsCase{"PhraseMissingText", R"({"phrases":[{"phrase":"a"}]})",
                     "missing field `text` at line 1 column 26", "-"},
        SettingsCase{"PhraseArrayShort", R"({"phrases":[["a"]]})",
                     "invalid length 1, expected struct PhraseEntry with 2 elements at line 1 "
                     "column 17",
                     "-"},
        SettingsCase{"PhraseArrayLong", R"({"phrases":[["a","b","c"]]})",
                     "trailing characters at line 1 column 22",
                     "invalid length 3, expected fewer elements in array"},
        SettingsCase{"RecipeWithoutDescription",
                     R"({"recipes":[{"id":"1","name":"n","prompt":"p"}]})", "", ""},
        SettingsCase{"RecipeArrayOfTwo", R"({"recipes":[["1","n"]]})",
                     "invalid length 3, expected struct Recipe with 4 elements at line 1 column 21",
                     "-"},
        SettingsCase{"RecipeMissingIdAndPrompt", R"({"recipes":[{"name":"n"}]})",
                     "missing field `id` at line 1 column 24", "-"},
        SettingsCase{"RecipeIdNull", R"({"recipes":[{"id":null}]})",
                     "invalid type: null, expected a string at line 1 column 22", "-"},
        SettingsCase{"PositionWrongCase", R"({"position":"Bottom-Center"})",
                     "unknown variant `Bottom-Center`, expected one of `top-left`, `top-center`, "
                     "`top-right`, `bottom-left`, `bottom-center`, `bottom-right` at line 1 "
                     "column 27",
                     "-"},
        SettingsCase{"PositionObjectForm", R"({"position":{"top-left":null}})", "", ""},
        SettingsCase{"PositionNull", R"({"position":null})", "expected value at line 1 column 13",
                     "invalid type: null, expected string or map"},
        SettingsCase{"PositionTwoMembers", R"({"position":{"top-left":null,"top-right":null}})",
                     "expected value at line 1 column 28",
                     "invalid value: map, expected map with a single key"},
        SettingsCase{"VadThresholdInteger", R"({"vadThreshold":1})", "", ""},
        SettingsCase{"VadThresholdString", R"({"vadThreshold":"1"})",
                     "invalid type: string \"1\", expected f32 at line 1 column 19", "-"},
        SettingsCase{"CleanupAliasOnly", R"({"cleanup":{"ElVarCleanupModel":"x"}})", "", ""},
        SettingsCase{"CleanupBothSpellings",
                     R"({"cleanup":{"ElvarCleanupModel":"x","ElVarCleanupModel":"y"}})",
                     "duplicate field `ElvarCleanupModel` at line 1 column 55",
                     "duplicate field `ElvarCleanupModel`"},
        SettingsCase{"CleanupTimeoutFloat", R"({"cleanup":{"TimeoutMs":6000.0}})",
                     "invalid type: floating point `6000.0`, expected i32 at line 1 column 30",
                     "-"},
        SettingsCase{"DuplicateKnownKey", R"({"historyLimit":1,"historyLimit":1})",
                     "duplicate field `historyLimit` at line 1 column 32",
                     ""},  // a parsed object keeps one value
        SettingsCase{"UnknownKeysAnyValue", R"({"HistoryLimit":[1,{"a":null}],"x":null})", "", ""},
        SettingsCase{"TooManyElements", R"([{}, 1, [], [], [], [], {}, "top-left", 0.5, null, 11])",
                     "trailing characters at line 1 column 52",
                     "invalid length 11, expected fewer elements in array"},
        SettingsCase{"OptionNullOrAbsent", R"({"durationMs":null})", "", ""},
        SettingsCase{"OptionMissingInArray", R"([{}, 1, [], [], [], [], {}, "top-left", 0.5])",
                     "invalid length 9, expected struct AppSettings with 10 elements at line 1 "
                     "column 44",
                     "-"},
        SettingsCase{"Nesting", R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
                     "", ""},
        // Dictionary entries: the tag is settled first; faults of other members come after the
        // object (positioned where the list reader stands).
        SettingsCase{"EntryReplacement",
                     R"({"dictionary":[{"from":"a","kind":"replacement","to":"b"}]})", "", ""},
        SettingsCase{"EntryLegacySpelling",
                     R"({"dictionary":[{"kind":"vocabulary","word":"w","ai_learned":true}]})", "",
                     ""},
        SettingsCase{"EntryBothSpellings",
                     R"({"dictionary":[{"kind":"vocabulary","word":"w","ai_learned":true,)"
                     R"("aiLearned":false}]})",
                     "duplicate field `aiLearned` at line 1 column 84",
                     "duplicate field `aiLearned`"},
        SettingsCase{"EntryWrongCaseKind", R"({"dictionary":[{"kind":"Replacement"}]})",
                     "unknown variant `Replacement`, expected `replacement` or `vocabulary` at "
                     "line 1 column 36",
                     "-"},
        SettingsCase{"EntryWithoutKind", R"({"dictionary":[{"from":"a","to":"b"}]})",
                     "missing field `kind` at line 1 column 36", "-"},
        SettingsCase{"EntryMissingTo", R"({"dictionary":[{"kind":"replacement","from":"a"}]})",
                     "missing field `to` at line 1 column 49", "-"},
        SettingsCase{"EntryUnknownKindBeforeBadMember",
                     R"({"dictionary":[{"aiLearned":5,"kind":"x"}]})",
                     "unknown variant `x`, expected `replacement` or `vocabulary` at line 1 "
                     "column 40",
                     "-"},
        SettingsCase{"EntryKindTwice",
                     R"({"dictionary":[{"kind":"vocabulary","kind":"vocabulary"}]})",
                     "duplicate field `kind` at line 1 column 42", "missing field `word`"},
        SettingsCase{"EntryKindNotString", R"({"dictionary":[{"kind":1}]})",
                     "invalid type: integer `1`, expected variant identifier at line 1 column 24",
                     "-"},
        SettingsCase{"EntryNull", R"({"dictionary":[null]})",
                     "invalid type: null, expected internally tagged enum UserDictionaryEntry at "
                     "line 1 column 19",
                     "-"},
        SettingsCase{"EntryArrayForm", R"({"dictionary":[["vocabulary","w",true]]})", "", ""},
        SettingsCase{"EntryEmptyArray", R"({"dictionary":[[]]})",
                     "missing field `kind` at line 1 column 17", "-"},
        SettingsCase{"EntryArrayShort", R"({"dictionary":[["replacement","a"]]})",
                     "invalid length 1, expected struct variant UserDictionaryEntry::Replacement "
                     "with 3 elements at line 1 column 35",
                     "-"},
        SettingsCase{"EntryArrayLong", R"({"dictionary":[["vocabulary","w",true,1]]})",
                     "invalid length 3, expected 2 elements in sequence at line 1 column 41",
                     "-"}));

// Mixes given, partly given and absent members, and uses both the object and the array form of a
// dictionary entry. The `from` in the vocabulary entry belongs to the other alternative, so it has
// to be skipped rather than refused.
TEST(SettingsReader, FillsDefaultsAndReadsValues) {
  auto settings = read_json<Settings>(
      R"({"hotkey":{"ctrl":true},"cleanup":{},"dictionary":[)"
      R"({"kind":"vocabulary","word":"w","from":"ignored"},["replacement","a","b"]],)"
      R"("vadThreshold":1,"durationMs":5})");
  ASSERT_TRUE(settings.has_value()) << settings.error().message;
  EXPECT_TRUE(settings->hotkey.ctrl);
  EXPECT_EQ(settings->hotkey.virtualKey, 0);
  EXPECT_EQ(settings->historyLimit, 100u);
  // `"cleanup":{}` is present but empty, so these two values come from cleanup_key_defaults
  // through starting_from.
  EXPECT_EQ(settings->cleanup.provider, "azure");
  EXPECT_EQ(settings->cleanup.cloudModel, "fast");
  ASSERT_EQ(settings->dictionary.size(), 2u);
  // std::get throws when the variant holds the other alternative, so this also checks that the tag
  // picked the right type.
  EXPECT_EQ(std::get<Vocabulary>(settings->dictionary[0]).word, "w");
  // The array stops before aiLearned, which is defaulted, so three elements are enough.
  EXPECT_EQ(std::get<Replacement>(settings->dictionary[1]).to, "b");
  EXPECT_EQ(settings->position, Position::BottomCenter);
  // The document has the integer 1; an f32 field takes integers, whereas an i32 field refuses
  // floats.
  EXPECT_EQ(settings->vadThreshold, 1.0f);
  // Compared as an optional, so an unset field fails the check instead of being dereferenced.
  EXPECT_EQ(settings->durationMs, std::optional<std::uint64_t>(5));
}

TEST(SettingsWriter, WritesFieldsInOrderAndSkipsReadOnlyOnes) {
  Settings settings;
  // Set so that the comparison would show it: the expected text has no ApiKey member at all.
  settings.cleanup.apiKey = "secret";
  settings.dictionary = {Replacement{"a", "b", true}, Vocabulary{"w", false}};
  settings.phrases = {Phrase{"p", "t"}};
  // Has to come out as 0.2, the shortest text that reads back to the same f32. Widened to f64
  // first, it would be written as 0.20000000298023224.
  settings.vadThreshold = 0.2f;
  const std::string pretty = to_json(settings, Style::Pretty);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"hotkey\": {\n"
            "    \"mode\": 0,\n"
            "    \"ctrl\": false,\n"
            "    \"shift\": false,\n"
            "    \"alt\": false,\n"
            "    \"virtualKey\": 0\n"
            "  },\n"
            "  \"historyLimit\": 100,\n"
            "  \"excludedApps\": [],\n"
            "  \"dictionary\": [\n"
            "    {\n"
            "      \"kind\": \"replacement\",\n"
            "      \"from\": \"a\",\n"
            "      \"to\": \"b\",\n"
            "      \"aiLearned\": true\n"
            "    },\n"
            "    {\n"
            "      \"kind\": \"vocabulary\",\n"
            "      \"word\": \"w\",\n"
            "      \"aiLearned\": false\n"
            "    }\n"
            "  ],\n"
            "  \"phrases\": [\n"
            "    {\n"
            "      \"phrase\": \"p\",\n"
            "      \"text\": \"t\"\n"
            "    }\n"
            "  ],\n"
            "  \"recipes\": [],\n"
            "  \"cleanup\": {\n"
            "    \"Provider\": \"azure\",\n"
            "    \"ElvarCleanupModel\": \"fast\",\n"
            "    \"TimeoutMs\": 0,\n"
            "    \"Temperature\": 0.0\n"
            "  },\n"
            "  \"position\": \"bottom-center\",\n"
            "  \"vadThreshold\": 0.2,\n"
            "  \"durationMs\": null\n"
            "}");
  // What is written reads back to the same record and the same bytes.
  auto again = read_json<Settings>(pretty);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  // Holds although apiKey was not written: the record read back has a different key, but that
  // field is left out again.
  EXPECT_EQ(to_json(*again, Style::Pretty), pretty);
}

// DictionaryEntry is the root type here, so no list surrounds it. The fault names byte 33, the
// closing brace, and not the blank behind it. Inside a list the same entry is reported one byte
// further on, at the `]`: column 49 in EntryMissingTo, where the entry ends at 48.
TEST(TaggedEntry, FaultsOfAWholeDocumentCarryThePositionAfterIt) {
  auto entry = read_json<DictionaryEntry>(R"({"kind":"replacement","from":"a"} )");
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message, "missing field `to` at line 1 column 33");
  // The explicit conversion picks the table: to_json has to see the variant type for the tag to be
  // written, as Vocabulary has no Table specialisation of its own here.
  auto written = to_json(DictionaryEntry(Vocabulary{"w", true}));
  EXPECT_EQ(written, R"({"kind":"vocabulary","word":"w","aiLearned":true})");
  auto again = read_json<DictionaryEntry>(written);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_TRUE(std::get<Vocabulary>(*again).aiLearned);
}

// Uses the tables directly, without a reader, so the messages carry no position.
TEST(EnumTable, NamesAndLookups) {
  const auto& table = Table<Position>::table;
  EXPECT_EQ(table.name_of(Position::TopRight), "top-right");
  EXPECT_EQ(table.from_name("bottom-left").value(), Position::BottomLeft);
  EXPECT_EQ(table.from_name("Top-Left").error().message,
            "unknown variant `Top-Left`, expected one of `top-left`, `top-center`, `top-right`, "
            "`bottom-left`, `bottom-center`, `bottom-right`");
  EXPECT_EQ(Table<Action>::table.from_name("x").error().message,
            "unknown variant `x`, expected `generate` or `warmup`");
}

// A hand-written reader and a table share one TextReader here. The table has to consume exactly
// the nested record, so that the loop finds the next key right behind it.
TEST(RecordReader, ReadsOneValueInsideALargerDocument) {
  // A reader written by hand for the outer object hands one member to a record table.
  TextReader reader(R"({"version":1,"entry":{"phrase":"a","text":"b"},"after":true})");
  Phrase phrase;
  bool after = false;
  // The first callback handles an object and the second an array. A false result means failure,
  // and the message is then taken from the reader.
  const bool ok = reader.read_struct(
      "struct Outer",
      [&](TextMapAccess& map) {
        // One key per turn: after a key its value has to be taken or skipped before next_key is
        // called again, and each branch below does one of the two.
        for (;;) {
          std::string_view key;
          const Step step = map.next_key(key);
          // End is the normal way out and gives true; a step that is neither Item nor End gives
          // false.
          if (step != Step::Item) return step == Step::End;
          if (key == "entry") {
            TextReader* value = map.value();
            // value() may give null, so the pointer is tested before the table uses it. The table
            // fills phrase in place and returns false on a fault.
            if (value == nullptr || !Table<Phrase>::table.read(*value, phrase)) return false;
          } else if (key == "after") {
            TextReader* value = map.value();
            if (value == nullptr || !value->read_bool(after)) return false;
          } else if (!map.skip_value()) {
            // The version member comes through this branch: its value is skipped, and the loop
            // goes on unless skipping fails.
            return false;
          }
        }
      },
      [&](TextSeqAccess&) { return reader.fail_custom("no array form"); });
  // The && keeps finish() from running after a failed read.
  ASSERT_TRUE(ok && reader.finish()) << reader.error().message;
  EXPECT_EQ(phrase.text, "b");
  // The member behind the record was reached, so the table left the reader at the right place.
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace torvel::json
