/*
 * Checks the JSON form in which settings travel, in both directions. Reading is tested through two
 * entry points, one taking a parsed JSON value and one taking a text reader, and most cases go
 * through a helper that runs both so that their results and error messages can be compared.
 * Writing is tested for key order, layout, number format and the blanked API key, and a backup is
 * read back to show that the other settings survive. A default depends on where a key is missing:
 * a whole absent block and an absent key inside a present block can give different values.
 */
#include "settings/wire/app_settings_wire.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/json/value.h"

namespace torvel::settings {
namespace {

// Reads `text` both ways: as a parsed command argument and as JSON text in a document.
struct BothForms {
  // Either result may fail while the other succeeds, so a test has to check the one it reads.
  Result<AppSettings> value;
  Result<AppSettings> text;
};

// Both results start as failures, with texts that would show up in a test's output if a form were
// never filled in. A syntax error found by the parser becomes the error of the value form.
BothForms read_both(std::string_view text) {
  BothForms result{fail("unparsed"), fail("unread")};
  auto parsed = json::parse(text);
  result.value = parsed ? deserialize_app_settings(*parsed) : fail(parsed.error());
  json::TextReader reader(text);
  result.text = deserialize_app_settings_json(reader);
  // Reading the record does not prove that the text ends there, so finish() is asked as well. It
  // is called only after a successful read, which keeps the record's own error from being
  // replaced.
  if (result.text && !reader.finish()) result.text = fail(reader.error());
  return result;
}

// What a reader gives when no key is present. Five fields fall to empty or zero instead of their
// new-installation values, for example hangover_ms 0 in place of 500; the others, such as
// history_limit 100, stay as they are.
AppSettings absent_defaults() {
  AppSettings settings = default_app_settings();
  settings.default_model_path = "";
  settings.language = "";
  settings.vad_threshold = 0.0f;
  settings.hangover_ms = 0;
  settings.partial_interval_ms = 0;
  return settings;
}

// A record may also be written as an array of its values in order, so an empty array means the
// same as an empty object: nothing was given.
TEST(WireSettings, EmptyObjectsAndArraysGiveThePerKeyDefaults) {
  for (std::string_view text : {"{}", "[]"}) {
    auto read = read_both(text);
    ASSERT_TRUE(read.value && read.text) << text;
    EXPECT_EQ(*read.value, absent_defaults());
    EXPECT_EQ(*read.text, absent_defaults());
  }
  // The stored form is not this form: its PascalCase keys are unknown here.
  auto stored = read_both(R"({"DisplayName": "x", "HistoryLimit": 5})");
  // Unknown keys are passed over, not refused: "HistoryLimit": 5 leaves history_limit at 100.
  EXPECT_EQ(*stored.text, absent_defaults());
}

// Once a nested block is present, its missing keys take the block's own defaults, not the values
// that the default settings hold for it.
TEST(WireSettings, PresentNestedObjectsUseTheirOwnPerKeyDefaults) {
  auto read = read_both(R"({"language": "de", "hotkey": {"ctrl": true},
      "recipePickerHotkey": {"virtualKey": 80}, "aiPostProcessing": {},
      "writingStyles": {"email": "whatever"}})");
  ASSERT_TRUE(read.text) << read.text.error().message;
  ASSERT_TRUE(read.value) << read.value.error().message;
  EXPECT_EQ(*read.value, *read.text);
  const AppSettings& s = *read.text;
  EXPECT_EQ(s.language, "de");
  // Only ctrl was sent, so the last field is 0, although the default hotkey has 91 there.
  EXPECT_EQ(s.hotkey, (HotkeyConfig{0, true, false, false, 0}));
  // The picker's hotkey behaves differently: its missing modifiers keep the default true, false,
  // true, and only the key changes, from 82 to 80.
  EXPECT_EQ(s.recipe_picker_hotkey, (RecipePickerHotkey{true, false, true, 80}));
  // Style names are not checked against a list; an unknown one is kept as sent.
  EXPECT_EQ(s.writing_styles, (WritingStyles{"whatever", "formal", "formal"}));
  // The empty block gives 0 here, where the default record has 6000, yet the Ollama endpoint below
  // keeps its default even so.
  EXPECT_EQ(s.ai_post_processing.timeout_ms, 0);
  EXPECT_EQ(s.ai_post_processing.max_tokens, 0);
  EXPECT_EQ(s.ai_post_processing.deployment, "");
  EXPECT_EQ(s.ai_post_processing.ollama_endpoint, "http://localhost:11434");
  // Absent altogether, the clean-up block is the default record.
  EXPECT_EQ(read_both("{}").text->ai_post_processing, default_ai_post_processing());
}

// The reader neither trims nor changes case, accepts the integer 1 for a float, and ignores the
// unknown key vadThreshold2.
TEST(WireSettings, ValuesArriveAsSent) {
  auto read = read_both(R"({"transcriptionEngine": " WHISPER ", "vadThreshold": 1,
      "vadThreshold2": null, "userDictionary": [
        {"kind": "replacement", "from": "a", "to": "b"},
        {"ai_learned": true, "kind": "vocabulary", "word": "w", "from": "skipped"},
        ["vocabulary", "v", true]],
      "phrases": [["p", "t"]], "recipes": [{"id": "1", "name": "n", "prompt": "p"}],
      "overlayAppearance": {"minimal": null}, "historyLimit": 18446744073709551615})");
  ASSERT_TRUE(read.text) << read.text.error().message;
  ASSERT_TRUE(read.value) << read.value.error().message;
  EXPECT_EQ(*read.value, *read.text);
  const AppSettings& s = *read.text;
  EXPECT_EQ(s.transcription_engine, " WHISPER ");
  EXPECT_EQ(s.vad_threshold, 1.0f);
  // Three spellings of an entry are covered: an object, an object with the alias ai_learned, and
  // an array led by its kind. The "from" in the vocabulary object belongs to the other kind and is
  // dropped.
  EXPECT_EQ(s.user_dictionary, (std::vector<UserDictionaryEntry>{ReplacementEntry{"a", "b", false},
                                                                 VocabularyEntry{"w", true},
                                                                 VocabularyEntry{"v", true}}));
  EXPECT_EQ(s.phrases, (std::vector<PhraseEntry>{{"p", "t"}}));
  // The description was not sent and reads as empty; it may be left out, unlike the prompt.
  EXPECT_EQ(s.recipes, (std::vector<Recipe>{{"1", "n", "", "p"}}));
  // A choice may come as a plain string or, as here, as an object with the variant as its single
  // key and null as its value.
  EXPECT_EQ(s.overlay_appearance, OverlayAppearance::Minimal);
  // This is 2^64 - 1. It comes through exactly only if integers do not pass through a double,
  // which would round it.
  EXPECT_EQ(s.history_limit, std::numeric_limits<std::uint64_t>::max());
}

// A float beyond the f32 range would read as infinity and be written back as null, which no
// reader accepts: every form reads it as the setting's default, and writes a number again.
TEST(WireSettings, FloatsBeyondTheRangeReadAsTheirDefaults) {
  struct Case {
    std::string text;
    float vad_threshold;
    float temperature;
  };
  // The largest float is about 3.4028235e38, so 1e39 is out of range while the last case's
  // threshold still fits and is kept. The third case shows that out of range and absent differ:
  // its threshold was never sent and reads as 0, not as kDefaultVadThreshold.
  const std::vector<Case> cases = {
      {R"({"vadThreshold": 1e39})", kDefaultVadThreshold, kDefaultCleanupTemperature},
      {R"({"vadThreshold": -1e39})", kDefaultVadThreshold, kDefaultCleanupTemperature},
      {R"({"aiPostProcessing": {"temperature": 1e39}})", 0.0f, kDefaultCleanupTemperature},
      {R"({"vadThreshold": 3.4028235e38, "aiPostProcessing": {"temperature": -1e300}})",
       std::numeric_limits<float>::max(), kDefaultCleanupTemperature},
  };
  for (const auto& c : cases) {
    auto read = read_both(c.text);
    ASSERT_TRUE(read.text) << c.text;
    ASSERT_TRUE(read.value) << c.text;
    EXPECT_EQ(*read.text, *read.value) << c.text;
    EXPECT_EQ(read.text->vad_threshold, c.vad_threshold) << c.text;
    EXPECT_EQ(read.text->ai_post_processing.temperature, c.temperature) << c.text;
    // Writing the result and reading it again closes the circle: had infinity got in, it would be
    // written as null and the second read would fail.
    const std::string written = app_settings_to_json(*read.text, json::Style::Compact);
    EXPECT_EQ(written.find("null"), std::string::npos) << written;
    EXPECT_TRUE(read_both(written).text) << written;
  }
}

// One bad value anywhere, even deep in a list, gives an error and no settings at all.
TEST(WireSettings, FaultsFailTheWholeRecord) {
  struct Case {
    std::string text;
    std::string message;  // the parsed-value form's text; the text form adds the position
    // For a scalar of the wrong type this is the column of its last character. In {"hangoverMs":
    // 500.0} the number fills columns 16 to 20, so the error says 20. A missing field is reported
    // at the closing bracket of its object.
    std::string position;
  };
  // The number cases pin that an i32 field refuses 500.0 and 5e2 although both are whole, and that
  // 2147483648 is one past its maximum. A key and its alias count as the same field, so aiLearned
  // with ai_learned is a duplicate in both forms. The recipe array ["1", "n"] is reported with
  // length 3, because the description in third place may be missing and the fault is met at the
  // prompt.
  const std::vector<Case> cases = {
      {R"("x")", "invalid type: string \"x\", expected struct AppSettings", " at line 1 column 3"},
      {R"({"hangoverMs": 500.0})", "invalid type: floating point `500.0`, expected i32",
       " at line 1 column 20"},
      {R"({"hangoverMs": 5e2})", "invalid type: floating point `500.0`, expected i32",
       " at line 1 column 18"},
      {R"({"historyLimit": -1})", "invalid value: integer `-1`, expected u64",
       " at line 1 column 19"},
      {R"({"whisperGpuDevice": 2147483648})", "invalid value: integer `2147483648`, expected i32",
       " at line 1 column 31"},
      {R"({"displayName": null})", "invalid type: null, expected a string", " at line 1 column 20"},
      {R"({"soundsEnabled": "true"})", "invalid type: string \"true\", expected a boolean",
       " at line 1 column 24"},
      {R"({"userDictionary": null})", "invalid type: null, expected a sequence",
       " at line 1 column 23"},
      {R"({"phrases": {}})", "invalid type: map, expected a sequence", " at line 1 column 12"},
      {R"({"userDictionary": [{"kind": "Replacement", "from": "a", "to": "b"}]})",
       "unknown variant `Replacement`, expected `replacement` or `vocabulary`",
       " at line 1 column 42"},
      {R"({"userDictionary": [{"aiLearned": 1, "kind": "other"}]})",
       "unknown variant `other`, expected `replacement` or `vocabulary`", " at line 1 column 52"},
      {R"({"userDictionary": [{"from": "a"}]})", "missing field `kind`", " at line 1 column 33"},
      {R"({"userDictionary": [[]]})", "missing field `kind`", " at line 1 column 22"},
      {R"({"userDictionary": [{"kind": "replacement", "from": "a"}]})", "missing field `to`",
       " at line 1 column 57"},
      {R"({"userDictionary": [{"kind": "vocabulary", "word": "w", "aiLearned": true,
          "ai_learned": false}]})",
       "duplicate field `aiLearned`", " at line 2 column 31"},
      {R"({"recipes": [{"name": "n"}]})", "missing field `id`", " at line 1 column 26"},
      {R"({"recipes": [{"id": "1", "name": "n"}]})", "missing field `prompt`",
       " at line 1 column 37"},
      {R"({"recipes": [["1", "n"]]})", "invalid length 3, expected struct Recipe with 4 elements",
       " at line 1 column 23"},
      {R"({"hotkey": {"mode": 1.0}})", "invalid type: floating point `1.0`, expected i32",
       " at line 1 column 23"},
      {R"({"hotkey": {"virtualKey": 4294967295}})",
       "invalid value: integer `4294967295`, expected i32", " at line 1 column 36"},
      {R"({"overlayPosition": "Bottom-Center"})",
       "unknown variant `Bottom-Center`, expected one of `top-left`, `top-center`, `top-right`, "
       "`bottom-left`, `bottom-center`, `bottom-right`",
       " at line 1 column 35"},
      {R"({"aiPostProcessing": {"timeoutMs": 6000.0}})",
       "invalid type: floating point `6000.0`, expected i32", " at line 1 column 41"},
      {R"({"aiPostProcessing": {"maxTokens": "160"}})",
       "invalid type: string \"160\", expected i32", " at line 1 column 40"},
      {R"({"aiPostProcessing": 5})",
       "invalid type: integer `5`, expected struct AiPostProcessingSettings",
       " at line 1 column 22"},
  };
  for (const auto& c : cases) {
    auto read = read_both(c.text);
    // These two must stop the test, since the lines below read errors that exist only after a
    // failure.
    ASSERT_FALSE(read.value) << c.text;
    ASSERT_FALSE(read.text) << c.text;
    EXPECT_EQ(read.value.error().message, c.message) << c.text;
    EXPECT_EQ(read.text.error().message, c.message + c.position) << c.text;
  }
}

TEST(WireSettings, TheTwoFormsDifferWhereOnlyTextCanSay) {
  // A key written twice exists only in text; a parsed object keeps one value.
  auto twice = read_both(R"({"closeToTray": true, "closeToTray": false})");
  EXPECT_TRUE(twice.value);
  ASSERT_FALSE(twice.text);
  // Column 35 is the closing quote of the second key, so the repeat is refused before its value is
  // read.
  EXPECT_EQ(twice.text.error().message, "duplicate field `closeToTray` at line 1 column 35");

  // The 34 values of the default record in order, and one more.
  json::Array values;
  // The writer's key order is also the order of the array form, so the written values can be
  // reused as an array.
  auto defaults = json::parse(app_settings_to_json(default_app_settings()));
  ASSERT_TRUE(defaults);
  // The values are moved out because the parsed record is not needed again.
  for (auto& member : defaults->as_object())
    values.push_back(std::move(member.value));
  values.emplace_back(true);
  const std::string long_array = json::to_string(json::Value(std::move(values)));
  auto too_long = read_both(long_array);
  ASSERT_FALSE(too_long.value);
  // The value form knows the array's size and can report 35. The text form has taken its 34 values
  // and meets something where the closing bracket should be, hence the different message.
  EXPECT_EQ(too_long.value.error().message, "invalid length 35, expected fewer elements in array");
  ASSERT_FALSE(too_long.text);
  EXPECT_TRUE(too_long.text.error().message.starts_with("trailing characters at line 1"))
      << too_long.text.error().message;

  // Here null stands in place of the whole choice, unlike {"minimal": null}, where it is only the
  // variant's empty content.
  auto null_enum = read_both(R"({"overlayAppearance": null})");
  EXPECT_EQ(null_enum.value.error().message, "invalid type: null, expected string or map");
  EXPECT_TRUE(null_enum.text.error().message.starts_with("expected value at line 1"))
      << null_enum.text.error().message;
}

// The clean-up block can be read without the settings around it. Three array values fill its first
// three fields, and the rest take the defaults of a present block, so the timeout is 0.
TEST(WireSettings, TheAiReaderStandsAlone) {
  auto parsed = json::parse(R"([true, "OLLAMA ", "x"])");
  auto ai = deserialize_ai_post_processing_settings(*parsed);
  ASSERT_TRUE(ai) << ai.error().message;
  EXPECT_TRUE(ai->enabled);
  EXPECT_EQ(ai->provider, "OLLAMA ");
  EXPECT_EQ(ai->fallback_provider, "x");
  EXPECT_EQ(ai->timeout_ms, 0);
  // The capital T makes this an unknown key, so the 5 is ignored.
  auto empty = deserialize_ai_post_processing_settings(*json::parse(R"({"TimeoutMs": 5})"));
  EXPECT_EQ(empty->timeout_ms, 0);
  EXPECT_EQ(empty->local_model_id, "gemma-3-4b-it-q4-k-m");
}

TEST(WireSettings, WritersNeverCarryTheApiKey) {
  AppSettings settings;
  settings.ai_post_processing.api_key = "sk-secret";
  // The compact, backup and pretty outputs are checked together, so a writer that copies the key
  // is caught whichever it is.
  for (const std::string& text : {app_settings_to_json(settings), backup_settings_json(settings),
                                  app_settings_to_json(settings, json::Style::Pretty)}) {
    EXPECT_EQ(text.find("sk-secret"), std::string::npos);
    // The key's entry must remain with an empty value, not vanish. Both spellings are tried
    // because the pretty style puts a space after the colon.
    EXPECT_TRUE(text.find(R"("apiKey":"")") != std::string::npos ||
                text.find(R"("apiKey": "")") != std::string::npos);
  }
}

// The order matters beyond looks, since the array form assigns its values by position.
TEST(WireSettings, TheDefaultRecordListsItsKeysInDeclarationOrder) {
  const std::string text = app_settings_to_json(default_app_settings());
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  std::vector<std::string> keys;
  for (const auto& member : parsed->as_object())
    keys.push_back(member.key);
  // A new setting changes this count and also the 35 expected for the array that is one value too
  // long.
  EXPECT_EQ(keys.size(), 34u);
  EXPECT_EQ(keys.front(), "displayName");
  EXPECT_EQ(keys.back(), "overlayPosition");
  EXPECT_EQ(parsed->find("overlayAppearance")->as_string(), "full");
  EXPECT_EQ(parsed->find("overlayPosition")->as_string(), "bottom-center");
}

// The settings are written in the middle of a document that is already open, so their indentation
// has to start from the writer's current depth.
TEST(BackupSettings, WritesThePrettyLayoutInsideADocument) {
  AppSettings settings;
  // The name mixes a letter outside ASCII, which must come out unchanged, with quotes, a newline
  // and a backslash, which must be escaped.
  settings.display_name = "Zoë \"Q\"\n\\";
  settings.user_dictionary = {ReplacementEntry{"a", "b", false}, VocabularyEntry{"w", true}};
  settings.recipes = {{"1", "n", "", "p"}};
  std::string out;
  json::Writer writer(out, json::Style::Pretty);
  // The chain stops right after the key "settings", leaving the writer waiting for a value; the
  // next call supplies it as a whole object.
  writer.begin_object().key("version").number(1).key("settings");
  write_backup_settings(writer, settings);
  writer.key("history").null().end_object();

  EXPECT_TRUE(
      out.starts_with("{\n  \"version\": 1,\n  \"settings\": {\n    \"displayName\": "
                      "\"Zoë \\\"Q\\\"\\n\\\\\",\n    \"hotkey\": {\n      \"mode\": 0,"))
      << out;
  EXPECT_NE(out.find("    \"userDictionary\": [\n      {\n        \"kind\": \"replacement\",\n"
                     "        \"from\": \"a\",\n        \"to\": \"b\",\n        \"aiLearned\": "
                     "false\n      },\n      {\n        \"kind\": \"vocabulary\",\n        "
                     "\"word\": \"w\",\n        \"aiLearned\": true\n      }\n    ],\n    "
                     "\"phrases\": [],\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"description\": \"\","), std::string::npos);
  EXPECT_NE(out.find("\"vadThreshold\": 0.5,"), std::string::npos);
  // A whole float keeps its decimal point, so 0 is written as 0.0.
  EXPECT_NE(out.find("\"temperature\": 0.0,"), std::string::npos);
  EXPECT_NE(out.find("\"historyExcludedApps\": [],"), std::string::npos);
  // Shows that the settings closed only their own object and left the writer able to go on with
  // the next key.
  EXPECT_TRUE(out.ends_with("  },\n  \"history\": null\n}")) << out;
}

TEST(BackupSettings, ReadsBackToTheSameSettings) {
  AppSettings settings;
  settings.display_name = "Ada";
  settings.hotkey = {1, false, true, true, 65};
  // 0.35 has no exact binary form, so the equality below holds only if enough digits are written
  // to read back the very same float.
  settings.vad_threshold = 0.35f;
  settings.history_excluded_apps = {"a.exe"};
  settings.user_dictionary = {VocabularyEntry{"w", true}};
  settings.phrases = {{"p", "t"}};
  settings.overlay_position = OverlayPosition::TopLeft;
  settings.ai_post_processing.temperature = 0.2f;
  settings.ai_post_processing.api_key = "sk";
  const std::string text = backup_settings_json(settings);
  json::TextReader reader(text);
  auto read = deserialize_app_settings_json(reader);
  ASSERT_TRUE(read) << read.error().message;
  // The API key is the one intended difference: it is written empty and so comes back empty.
  AppSettings expected = settings;
  expected.ai_post_processing.api_key = "";
  EXPECT_EQ(*read, expected);

  // A value that is not finite is written as null, which the readers refuse.
  settings.vad_threshold = std::numeric_limits<float>::infinity();
  // Infinity can be set in memory even though the readers never produce it from an oversized
  // number, so the writer's answer to it is pinned here.
  const std::string infinite = backup_settings_json(settings);
  EXPECT_NE(infinite.find("\"vadThreshold\": null"), std::string::npos);
  json::TextReader again(infinite);
  EXPECT_FALSE(deserialize_app_settings_json(again));
}

}  // namespace
}  // namespace torvel::settings
