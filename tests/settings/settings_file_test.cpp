/*
 * Pins the JSON text of the settings file in both directions. serialize_settings_json turns a
 * StoredAppSettings into bytes that are compared exactly, and parse_stored_settings reads them
 * back or refuses them with a message ending in line and column. The tests go from the default
 * file through a round trip with awkward values to what the reader tolerates and what it rejects.
 * Records come from default_stored_settings or from normalize_settings, so the numbers written are
 * already within their limits.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include "settings/normalize.h"

namespace torvel::settings {
namespace {

// The file a save of the default settings writes, byte for byte.
constexpr std::string_view kDefaultFile = R"({
  "DisplayName": "",
  "Hotkey": {
    "Mode": 0,
    "Ctrl": true,
    "Shift": false,
    "Alt": false,
    "VirtualKey": 91
  },
  "TranscriptionEngine": "parakeet",
  "DefaultModelPath": "models\\parakeet-tdt-0.6b-v3-int8",
  "Language": "en",
  "SelectedMicrophone": "",
  "SoundsEnabled": true,
  "MuteSystemSoundsDuringDictation": true,
  "PauseMediaDuringDictation": false,
  "WritingStyles": {
    "email": "formal",
    "messaging": "formal",
    "other": "formal"
  },
  "LaunchAtStartup": false,
  "CloseToTray": true,
  "MascotEnabled": false,
  "VadThreshold": 0.5,
  "HangoverMs": 500,
  "PartialIntervalMs": 500,
  "HistoryLimit": 100,
  "HistoryRetentionDays": 30,
  "HistoryEnabled": true,
  "HistoryCaptureContext": false,
  "HistoryExcludedApps": [],
  "AnalyticsEnabled": false,
  "UserDictionary": [],
  "Phrases": [],
  "Recipes": [],
  "RecipesEnabled": true,
  "RecipePickerHotkey": {
    "Ctrl": true,
    "Shift": false,
    "Alt": true,
    "VirtualKey": 82
  },
  "WhisperAccelerator": "auto",
  "OrtAccelerator": "auto",
  "WhisperGpuDevice": -1,
  "AiPostProcessing": {
    "Enabled": false,
    "Provider": "azure",
    "FallbackProvider": "none",
    "Endpoint": "",
    "Deployment": "gpt-4.1-mini",
    "ApiVersion": "2024-10-21",
    "ApiKeyEnvironmentVariable": "AZURE_OPENAI_API_KEY",
    "LocalModelId": "gemma-3-4b-it-q4-k-m",
    "LocalRuntime": "in-process",
    "OllamaEndpoint": "http://localhost:11434",
    "OllamaModel": "gemma3:4b",
    "ElvarCleanupModel": "fast",
    "OllamaKeepWarm": false,
    "TimeoutMs": 6000,
    "Temperature": 0.0,
    "MaxTokens": 160,
    "CleanupLevel": "minimal"
  },
  "OverlayAppearance": "full",
  "OverlayAlwaysVisible": false,
  "OverlayPosition": "bottom-center"
})";

// The expected text is a raw string, so the two backslashes in DefaultModelPath are really two
// characters in the file: JSON's escape for the single one in the value. Field order, the
// two-space indent and the absence of a final line break are all part of the comparison.
TEST(SettingsFile, WritesTheDefaultsInTheFileLayout) {
  EXPECT_EQ(serialize_settings_json(default_stored_settings()), kDefaultFile);
}

TEST(SettingsFile, AnEmptyObjectReadsAsTheDefaults) {
  // An empty array is accepted as well: a record may be given as a list of its values in order,
  // and those not given take their defaults.
  for (std::string_view text : {"{}", " \n{ }\r\n\t ", "[]"}) {
    auto stored = parse_stored_settings(text);
    ASSERT_TRUE(stored) << text << ": " << stored.error().message;
    EXPECT_EQ(*stored, default_stored_settings()) << text;
  }
}

TEST(SettingsFile, RoundTripsAndRewritesTheSameBytes) {
  AppSettings settings;
  settings.display_name = "Zoë \"Q\" \\ \n\t\x01 /";
  // 0.1 has no exact binary form, so this checks that enough digits are written to get the same
  // float back.
  settings.vad_threshold = 0.1f;
  // The largest 64-bit value does not reach the file: normalize_settings first brings it down to
  // 100000.
  settings.history_limit = 18446744073709551615ull;
  settings.history_excluded_apps = {"notes.exe", "Ünïcode.exe"};
  settings.user_dictionary = {ReplacementEntry{"a", "b", true}, VocabularyEntry{"w", false}};
  settings.phrases = {{"p", "t"}};
  settings.recipes = {{"id", "name", "", "prompt"}};
  settings.overlay_position = OverlayPosition::TopRight;
  settings.ai_post_processing.temperature = 1e-7f;
  const StoredAppSettings stored = normalize_settings(settings);
  const std::string bytes = serialize_settings_json(stored);
  // Lines end in a bare line feed and the last character is not one, so the bytes do not depend on
  // the platform's line endings.
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
  EXPECT_NE(bytes.back(), '\n');
  EXPECT_NE(bytes.find(R"("DisplayName": "Zoë \"Q\" \\ \n\t\u0001 /")"), std::string::npos);
  // The replacement entry has no word; the field is written as null and not left out.
  EXPECT_NE(bytes.find(R"("Word": null)"), std::string::npos);
  auto read = parse_stored_settings(bytes);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, stored);
  // Reading and writing again must change nothing, so a load followed by a save leaves the file as
  // it was.
  EXPECT_EQ(serialize_settings_json(*read), bytes);
}

TEST(SettingsFile, NeverWritesTheApiKey) {
  StoredAppSettings stored = default_stored_settings();
  stored.ai_post_processing.api_key = "sk-secret";
  // The closing quote belongs to the search text: the file does contain ApiKeyEnvironmentVariable,
  // and a search for the bare "ApiKey" would hit that name.
  EXPECT_EQ(serialize_settings_json(stored).find("ApiKey\""), std::string::npos);
  EXPECT_EQ(serialize_settings_json(stored).find("sk-secret"), std::string::npos);
}

// Tolerance has its limits: names are matched with their exact case, so "displayName" is skipped
// as unknown and the display name stays empty. Unknown fields are skipped with whatever is nested
// in them, and whole numbers are accepted for float fields.
TEST(SettingsFile, ReadsWhatTheFormatAllows) {
  struct Case {
    std::string text;
    std::function<void(const StoredAppSettings&)> check;
  };
  // Two rows keep older content readable: "ElVarCleanupModel" is taken as another spelling of
  // ElvarCleanupModel, and an "ApiKey" is still read although it is not written. The phrase given
  // as a list shows fields filled by position.
  const std::vector<Case> cases = {
      {R"({"VadThreshold": 1})", [](const auto& s) { EXPECT_EQ(s.vad_threshold, 1.0f); }},
      {R"({"displayName": "x", "SOUNDSENABLED": false})",
       [](const auto& s) {
         EXPECT_EQ(s.display_name, "");
         EXPECT_TRUE(s.sounds_enabled);
       }},
      {R"({"Unknown": {"deep": [[{"a": null}], {"b": [1, 2.5e3]}]}, "Language": "de"})",
       [](const auto& s) { EXPECT_EQ(s.language, "de"); }},
      {R"({"WritingStyles": {"email": "casual"}})",
       [](const auto& s) {
         EXPECT_EQ(s.writing_styles, (WritingStyles{"casual", "formal", "formal"}));
       }},
      {R"({"AiPostProcessing": {"ElVarCleanupModel": "best", "TimeoutMs": -5, "Temperature": 1,
          "ApiKey": "sk-old", "Extra": [1]}})",
       [](const auto& s) {
         EXPECT_EQ(s.ai_post_processing.elvar_cleanup_model, "best");
         EXPECT_EQ(s.ai_post_processing.timeout_ms, -5);
         EXPECT_EQ(s.ai_post_processing.temperature, 1.0f);
         EXPECT_EQ(s.ai_post_processing.api_key, "sk-old");
         EXPECT_EQ(s.ai_post_processing.deployment, "gpt-4.1-mini");
       }},
      {R"({"RecipePickerHotkey": {"Ctrl": true, "Alt": true, "VirtualKey": 82, "Shift": false}})",
       [](const auto& s) { EXPECT_EQ(s.recipe_picker_hotkey, (RecipePickerHotkey{})); }},
      {R"({"UserDictionary": [{"Kind": null, "From": "a", "To": "b"}, {"Word": "w", "Zap": 1}]})",
       [](const auto& s) {
         ASSERT_EQ(s.user_dictionary.size(), 2u);
         EXPECT_EQ(s.user_dictionary[0].kind, std::nullopt);
         EXPECT_FALSE(s.user_dictionary[0].ai_learned);
         EXPECT_EQ(s.user_dictionary[1].word, "w");
       }},
      {R"({"Recipes": [{}], "Phrases": [["p", "t"]]})",
       [](const auto& s) {
         EXPECT_EQ(s.recipes, (std::vector<StoredRecipe>{{}}));
         EXPECT_EQ(s.phrases, (std::vector<StoredPhraseEntry>{{"p", "t"}}));
       }},
      // Beyond the f32 range: the defaults, so the file is written back with numbers, not null.
      {R"({"VadThreshold": 1e39, "AiPostProcessing": {"Temperature": -1e39}})",
       [](const auto& s) {
         EXPECT_EQ(s.vad_threshold, kDefaultVadThreshold);
         EXPECT_EQ(s.ai_post_processing.temperature, kDefaultCleanupTemperature);
         EXPECT_TRUE(parse_stored_settings(serialize_settings_json(s)));
       }},
      {R"({"OverlayAppearance": "minimal", "OverlayPosition": "top-left"})",
       [](const auto& s) {
         EXPECT_EQ(s.overlay_appearance, OverlayAppearance::Minimal);
         EXPECT_EQ(s.overlay_position, OverlayPosition::TopLeft);
       }},
  };
  for (const auto& c : cases) {
    auto stored = parse_stored_settings(c.text);
    // Fatal, because the check below reads the parsed record.
    ASSERT_TRUE(stored) << c.text << ": " << stored.error().message;
    c.check(*stored);
  }
}

// The column is the last character read when the fault was noticed, counted from 1. In the text
// with "HistoryLimit" the number -1 fills columns 18 and 19, so 19 is reported; a missing field is
// noticed at the closing brace. Empty input gives column 0.
TEST(SettingsFile, RefusesAFaultyFileWithThePosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Some rows mark limits that are easy to loosen by accident. 500.0 is refused for an integer
  // although it is whole, and 2147483648 is one more than a signed 32-bit integer holds. A byte
  // order mark is not skipped. Both spellings of ElvarCleanupModel together count as a duplicate.
  // The hotkeys need all their fields, unlike the writing styles, where absent ones take defaults.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {R"("x")",
       "invalid type: string \"x\", expected struct StoredAppSettings at line 1 column 3"},
      {"{\n  \"Hotkey\": {\"Mode\": 0, \"Ctrl\": true, \"Shift\": false, \"Alt\": false}\n}",
       "missing field `VirtualKey` at line 2 column 67"},
      {R"({"HangoverMs": 500.0})",
       "invalid type: floating point `500.0`, expected i32 at line 1 column 20"},
      {R"({"HistoryLimit": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 19"},
      {R"({"HangoverMs": 2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 25"},
      {R"({"DisplayName": null})", "invalid type: null, expected a string at line 1 column 20"},
      {R"({"SoundsEnabled": true, "SoundsEnabled": true})",
       "duplicate field `SoundsEnabled` at line 1 column 39"},
      {R"({"OverlayPosition": "Bottom-Center"})",
       "unknown variant `Bottom-Center`, expected one of `top-left`, `top-center`, `top-right`, "
       "`bottom-left`, `bottom-center`, `bottom-right` at line 1 column 35"},
      {R"({"OverlayAppearance": "compact"})",
       "unknown variant `compact`, expected `full` or `minimal` at line 1 column 31"},
      {R"({"AiPostProcessing": null})",
       "invalid type: null, expected struct StoredAiPostProcessingSettings at line 1 column 25"},
      {R"({"AiPostProcessing": {"ElvarCleanupModel": "a", "ElVarCleanupModel": "b"}})",
       "duplicate field `ElvarCleanupModel` at line 1 column 67"},
      {R"({"AiPostProcessing": {"TimeoutMs": 6000.0}})",
       "invalid type: floating point `6000.0`, expected i32 at line 1 column 41"},
      {R"({"Phrases": [{"Phrase": "a"}]})", "missing field `Text` at line 1 column 28"},
      {R"({"Phrases": [["a"]]})",
       "invalid length 1, expected struct StoredPhraseEntry with 2 elements at line 1 column 18"},
      {R"({"UserDictionary": [{"AiLearned": null}]})",
       "invalid type: null, expected a boolean at line 1 column 38"},
      {R"({"UserDictionary": null})",
       "invalid type: null, expected a sequence at line 1 column 23"},
      {R"({"Recipes": [{"Id": null}]})",
       "invalid type: null, expected a string at line 1 column 24"},
      {R"({"RecipePickerHotkey": {"Ctrl": true, "Alt": true, "VirtualKey": 82}})",
       "missing field `Shift` at line 1 column 68"},
      {R"({"Language": "en",})", "trailing comma at line 1 column 19"},
  };
  for (const auto& c : cases) {
    auto stored = parse_stored_settings(c.text);
    ASSERT_FALSE(stored) << c.text;
    // The full message is compared, position included, so a parser that finds the right fault at
    // the wrong place fails too.
    EXPECT_EQ(stored.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace torvel::settings
