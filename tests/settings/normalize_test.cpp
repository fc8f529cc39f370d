/*
 * Pins down how raw settings values become canonical ones. String tables run through the
 * single-field normalisers, then whole AppSettings values go through normalize_settings and the
 * resulting StoredAppSettings is compared field by field. The number limits are reached by two
 * routes, the stored record and clamp_setting_numbers on the live settings, and both must give the
 * same result. The closing tests turn stored dictionary entries back into typed ones and check the
 * overlay names together with their exact error texts.
 */
#include "settings/normalize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "settings/settings_store.h"

namespace torvel::settings {
namespace {

// One input and the exact text it must become; a fallback is written out like any other result, so
// changing a fallback breaks the rows that rely on it.
struct Case {
  std::string input;
  std::string expected;
};

using Normaliser = std::string (*)(std::string_view);

// One table per normaliser. The function is held as a plain pointer, so a normaliser fits here as
// long as it takes a string_view and returns a string. The name is there for failure messages,
// because the tables share a single expectation.
struct NormaliserCases {
  const char* name;
  Normaliser normalise;
  std::vector<Case> cases;
};

// The normalisers do not treat blanks alike. Writing style and accelerator trim first, so " DML "
// gives "directml", while the cleanup provider matches the text as it stands, so " ollama" is
// unknown and falls back to "azure". Underscores matter too: "CPU_ONLY" is known but "cpu-only"
// ends as "auto". The trimming of writing styles also covers the ideographic space U+3000 and the
// no-break space U+00A0.
TEST(Normalisers, MapEveryInputToItsCanonicalValue) {
  const std::vector<NormaliserCases> tables = {
      {"writing style",
       normalize_writing_style,
       {{" Very_Casual ", "very-casual"},
        {"VERYCASUAL", "very-casual"},
        {"Casual", "casual"},
        {"very casual", "formal"},
        {"", "formal"},
        {"informal", "formal"},
        {"\u3000casual\u00a0", "casual"}}},
      {"accelerator",
       normalize_accelerator,
       {{" DML ", "directml"},
        {"Direct_ML", "directml"},
        {"CPU_ONLY", "cpu"},
        {"Core_ML", "coreml"},
        {"cpu-only", "auto"},
        {"npu", "auto"},
        {"", "auto"},
        {"AUTO", "auto"},
        {"trt", "tensorrt"},
        {"Web_GPU", "webgpu"}}},
      {"cleanup provider",
       normalize_cleanup_provider,
       {{"Ollama", "ollama"},
        {"EL_VAR", "elvar"},
        {" ollama", "azure"},
        {"", "azure"},
        {"openai", "azure"},
        {"LOCAL", "local"}}},
      {"fallback provider",
       normalize_fallback_provider,
       {{"Azure", "azure"}, {"", "none"}, {"azure ", "none"}, {"El_Var", "elvar"}}},
      {"local model",
       normalize_local_model_id,
       {{"LLAMA3.2:3B", "llama-3.2-3b-instruct-q4-k-m"},
        {" llama-3.2-3b-instruct-q4-k-m", "gemma-3-4b-it-q4-k-m"},
        {"", "gemma-3-4b-it-q4-k-m"},
        {"gemma3:4b", "gemma-3-4b-it-q4-k-m"},
        {"qwen3-4b-instruct-2507-q4-k-m", "qwen3-4b-instruct-2507-q4-k-m"},
        {"QWEN3-4B-Instruct-2507-Q4-K-M", "qwen3-4b-instruct-2507-q4-k-m"},
        {"qwen3:4b", "gemma-3-4b-it-q4-k-m"},
        {"mistral-7b", "gemma-3-4b-it-q4-k-m"}}},
      {"ollama endpoint",
       trim_endpoint,
       {{"  http://host:11434///  ", "http://host:11434"},
        {"/", ""},
        {" / ", ""},
        {"http://a/ /", "http://a/ "}}},
      {"ollama model", normalize_ollama_model, {{"   ", "gemma3:4b"}, {" llama3 ", "llama3"}}},
      {"elvar model",
       normalize_elvar_cleanup_model,
       {{" BEST ", "best"}, {"Fast", "fast"}, {"balanced", "fast"}}},
      {"cleanup level",
       normalize_cleanup_level,
       {{"Polished", "polished"}, {" polished", "minimal"}, {"", "minimal"}}},
      {"transcription engine",
       normalize_transcription_engine,
       {{"Parakeet", "parakeet"}, {"", "whisper"}, {"El_Var", "elvar"}, {" parakeet", "whisper"}}},
  };
  for (const auto& table : tables) {
    for (const auto& c : table.cases) {
      // The input is quoted in the message so that leading and trailing blanks, which decide many
      // of these rows, can be seen.
      EXPECT_EQ(table.normalise(c.input), c.expected) << table.name << ": \"" << c.input << "\"";
    }
  }
}

// Negative indexes collapse into the single value -1, which is also the default, so -7 and -1 are
// stored alike; 0 is a real index and must survive.
TEST(Normalisers, WhisperGpuDeviceKeepsOnlyNonNegativeIndexes) {
  EXPECT_EQ(normalize_whisper_gpu_device(-7), -1);
  EXPECT_EQ(normalize_whisper_gpu_device(0), 0);
  EXPECT_EQ(normalize_whisper_gpu_device(3), 3);
}

// The defaults have to be a fixed point of normalisation, otherwise saving untouched settings
// would alter them. Some fields are compared with literals instead of with the defaults object,
// which also catches a default that was changed by accident.
TEST(NormalizeSettings, LeavesTheDefaultsUnchanged) {
  const AppSettings defaults = default_app_settings();
  const StoredAppSettings stored = normalize_settings(defaults);
  EXPECT_EQ(stored.display_name, defaults.display_name);
  EXPECT_EQ(stored.hotkey, defaults.hotkey);
  EXPECT_EQ(stored.transcription_engine, "parakeet");
  EXPECT_EQ(stored.default_model_path, "models\\parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ(stored.writing_styles, default_writing_styles());
  // Exact comparison is fine here, as 0.5 has an exact binary form.
  EXPECT_EQ(stored.vad_threshold, 0.5f);
  EXPECT_EQ(stored.whisper_accelerator, "auto");
  EXPECT_EQ(stored.ort_accelerator, "auto");
  EXPECT_EQ(stored.whisper_gpu_device, -1);
  EXPECT_EQ(stored.ai_post_processing, default_ai_post_processing());
  EXPECT_EQ(stored.overlay_position, OverlayPosition::BottomCenter);
  EXPECT_TRUE(stored.user_dictionary.empty());
}

// Shows which fields are tidied and which are stored as typed. The display name loses its outer
// blanks, but the language, the API key and the dictionary texts keep theirs.
TEST(NormalizeSettings, CanonicalisesTextsAndKeepsNumbers) {
  AppSettings settings;
  settings.display_name = "  Ada  ";
  settings.language = " en ";
  // An empty engine becomes "whisper", the normaliser's fallback, and not "parakeet", which is
  // what default_app_settings carries.
  settings.transcription_engine = "";
  // Five names go in and three come out: each is trimmed, those left empty are dropped, and the
  // repeated "editor.exe" stays because duplicates are not merged.
  settings.history_excluded_apps = {" notes.exe ", "", "   ", "editor.exe", "editor.exe"};
  settings.whisper_gpu_device = -5;
  // The two negative times part ways: hangover_ms is raised to 0, the bottom of its range, while
  // the clean-up timeout of -5 is stored as it is.
  settings.hangover_ms = -20;
  settings.ai_post_processing.local_runtime = "server";
  settings.ai_post_processing.timeout_ms = -5;
  settings.ai_post_processing.api_key = " key ";
  // The blanks around "a" survive the way into the stored form; they are trimmed on the way back,
  // in dictionary_entry_from_stored.
  settings.user_dictionary = {ReplacementEntry{" a ", "b", true}, VocabularyEntry{"w", false}};

  const StoredAppSettings stored = normalize_settings(settings);
  EXPECT_EQ(stored.display_name, "Ada");
  EXPECT_EQ(stored.language, " en ");
  EXPECT_EQ(stored.transcription_engine, "whisper");
  EXPECT_EQ(stored.history_excluded_apps,
            (std::vector<std::string>{"notes.exe", "editor.exe", "editor.exe"}));
  EXPECT_EQ(stored.whisper_gpu_device, -1);
  EXPECT_EQ(stored.hangover_ms, 0);  // held to its range
  EXPECT_EQ(stored.ai_post_processing.local_runtime, "in-process");
  EXPECT_EQ(stored.ai_post_processing.timeout_ms, -5);
  EXPECT_EQ(stored.ai_post_processing.api_key, " key ");
  // Fatal on purpose, since the next two checks index into the list.
  ASSERT_EQ(stored.user_dictionary.size(), 2u);
  // The stored entry is one flat record for both kinds, and the texts that do not belong to its
  // kind stay nullopt instead of becoming empty strings.
  EXPECT_EQ(stored.user_dictionary[0],
            (StoredUserDictionaryEntry{"Replacement", " a ", "b", std::nullopt, true}));
  EXPECT_EQ(stored.user_dictionary[1],
            (StoredUserDictionaryEntry{"Vocabulary", std::nullopt, std::nullopt, "w", false}));
}

// A non-finite value gives the default and not the nearest bound: plus infinity as threshold
// becomes 0.5, not 1.0. NaN needs such a rule in any case, because its comparisons with the bounds
// are false and a plain clamp would let it through.
TEST(NormalizeSettings, ReplacesNonFiniteFloatsWithTheirDefaults) {
  for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
    AppSettings settings;
    settings.vad_threshold = bad;
    settings.ai_post_processing.temperature = bad;
    const StoredAppSettings stored = normalize_settings(settings);
    EXPECT_EQ(stored.vad_threshold, 0.5f);
    EXPECT_EQ(stored.ai_post_processing.temperature, 0.0f);
  }
  AppSettings settings;
  settings.vad_threshold = 0.35f;  // finite values inside the range pass unchanged
  EXPECT_EQ(normalize_settings(settings).vad_threshold, 0.35f);
}

// Each number field of the settings window, saved below, inside and above its range.
TEST(NormalizeSettings, HoldsEveryNumberFieldToItsRange) {
  constexpr auto kIntMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kIntMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  // Hides the field's type behind two callbacks, so that unsigned 64-bit, signed 32-bit and float
  // fields can share one table. save writes the raw value and check compares the outcome.
  struct NumberCase {
    std::string label;
    std::function<void(AppSettings&)> save;
    std::function<void(const AppSettings&)> check;
  };
  // The callbacks capture by copy because they run in the loop below, long after this helper's
  // parameters are gone.
  const auto limit = [](std::uint64_t saved, std::uint64_t stored) {
    return NumberCase{"historyLimit " + std::to_string(saved),
                      [=](AppSettings& s) { s.history_limit = saved; },
                      [=](const AppSettings& s) { EXPECT_EQ(s.history_limit, stored); }};
  };
  // The member pointer lets one helper serve the three 32-bit fields.
  const auto whole = [](const char* name, std::int32_t AppSettings::*field, std::int32_t saved,
                        std::int32_t stored) {
    return NumberCase{std::string(name) + " " + std::to_string(saved),
                      [=](AppSettings& s) { s.*field = saved; },
                      [=](const AppSettings& s) { EXPECT_EQ(s.*field, stored); }};
  };
  const auto threshold = [](float saved, float stored) {
    return NumberCase{"vadThreshold " + std::to_string(saved),
                      [=](AppSettings& s) { s.vad_threshold = saved; },
                      [=](const AppSettings& s) { EXPECT_EQ(s.vad_threshold, stored); }};
  };
  const auto days = &AppSettings::history_retention_days;
  const auto hangover = &AppSettings::hangover_ms;
  const auto partial = &AppSettings::partial_interval_ms;
  // The rows sit on the bounds and just beyond them, where an off-by-one would show: a history
  // limit of 0 is raised to 1, 100'000 stays, and 100'001 comes back to 100'000. The extreme
  // integers show that the clamp itself does not overflow.
  const std::vector<NumberCase> cases = {
      limit(0, 1),
      limit(1, 1),
      limit(100, 100),
      limit(100'000, 100'000),
      limit(100'001, 100'000),
      limit(kU64Max, 100'000),
      whole("historyRetentionDays", days, kIntMin, 0),
      whole("historyRetentionDays", days, -1, 0),
      whole("historyRetentionDays", days, 0, 0),
      whole("historyRetentionDays", days, 36'500, 36'500),
      whole("historyRetentionDays", days, 36'501, 36'500),
      whole("historyRetentionDays", days, kIntMax, 36'500),
      whole("hangoverMs", hangover, -50, 0),
      whole("hangoverMs", hangover, 0, 0),
      whole("hangoverMs", hangover, 1'500, 1'500),
      whole("hangoverMs", hangover, 1'550, 1'500),
      whole("hangoverMs", hangover, kIntMax, 1'500),
      whole("partialIntervalMs", partial, kIntMin, 0),
      whole("partialIntervalMs", partial, 250, 250),
      whole("partialIntervalMs", partial, 2'000, 2'000),
      whole("partialIntervalMs", partial, 2'001, 2'000),
      threshold(-0.25f, 0.0f),
      threshold(0.0f, 0.0f),
      threshold(1.0f, 1.0f),
      threshold(1.5f, 1.0f),
      threshold(kNaN, 0.5f),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from fresh defaults, so a value saved by one row cannot affect the next.
    AppSettings settings = default_app_settings();
    c.save(settings);
    // The stored record and the in-place form used before a save agree.
    c.check(app_settings_from_stored(normalize_settings(settings)));
    // Must come after the check of the stored form. It changes the settings in place, and
    // normalize_settings would then receive numbers already in range, hiding a limit it fails to
    // apply itself.
    clamp_setting_numbers(settings);
    c.check(settings);
  }
}

// The clean-up numbers keep their saved values: below 1 they mean "use the default" to the
// providers and the benchmark.
TEST(NormalizeSettings, LeavesTheCleanupNumbersAsSaved) {
  AppSettings settings;
  settings.ai_post_processing.max_tokens = 0;
  settings.ai_post_processing.timeout_ms = 0;
  // Far from the default of 0.0 yet finite, so it is kept; for the temperature, normalisation
  // steps in when the value is not finite.
  settings.ai_post_processing.temperature = 3.5f;
  const StoredAppSettings stored = normalize_settings(settings);
  EXPECT_EQ(stored.ai_post_processing.max_tokens, 0);
  EXPECT_EQ(stored.ai_post_processing.timeout_ms, 0);
  EXPECT_EQ(stored.ai_post_processing.temperature, 3.5f);
}

// The kind is compared without regard to case but is not trimmed: "VOCABULARY" yields a vocabulary
// entry, while " vocabulary" counts as unknown. Unknown and absent kinds are read as replacements.
TEST(StoredDictionaryEntries, ConvertByKindAndDropEmptyTexts) {
  struct EntryCase {
    // Fields in order: kind, from, to, word and the AI-learned flag.
    StoredUserDictionaryEntry stored;
    // nullopt means that the entry is dropped, because a text its kind needs is absent or blank
    // after trimming.
    std::optional<UserDictionaryEntry> expected;
  };
  // An entry is not rescued by the texts of the other kind: the second row has both "a" and "b",
  // yet a vocabulary entry without a word is dropped.
  const std::vector<EntryCase> cases = {
      {{"VOCABULARY", std::nullopt, std::nullopt, "  word  ", true}, VocabularyEntry{"word", true}},
      {{"Vocabulary", "a", "b", std::nullopt, false}, std::nullopt},
      {{" vocabulary", "a", "b", "w", false}, ReplacementEntry{"a", "b", false}},
      {{std::nullopt, " a ", " b ", std::nullopt, false}, ReplacementEntry{"a", "b", false}},
      {{"Replacement", "a", "b", std::nullopt, true}, ReplacementEntry{"a", "b", true}},
      {{"Other", "a", "b", std::nullopt, false}, ReplacementEntry{"a", "b", false}},
      {{"Replacement", "a", "   ", std::nullopt, false}, std::nullopt},
      {{"Other", "a", std::nullopt, std::nullopt, false}, std::nullopt},
  };
  // The rows have no names, so the index identifies a failing one.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(dictionary_entry_from_stored(cases[i].stored), cases[i].expected) << "case " << i;
  }
}

TEST(OverlayNames, RoundTripAndRefuseOtherSpellings) {
  for (auto position :
       {OverlayPosition::TopLeft, OverlayPosition::TopCenter, OverlayPosition::TopRight,
        OverlayPosition::BottomLeft, OverlayPosition::BottomCenter, OverlayPosition::BottomRight}) {
    // The parser returns a result that may hold an error; comparing it with the plain position
    // also fails when the name was refused.
    EXPECT_EQ(overlay_position_from_name(overlay_position_name(position)), position);
  }
  // The variant name is a second spelling beside the hyphenated one that
  // overlay_position_from_name reads.
  EXPECT_EQ(overlay_position_variant_name(OverlayPosition::TopLeft), "TopLeft");
  EXPECT_EQ(overlay_position_variant_name(OverlayPosition::BottomCenter), "BottomCenter");
  // Names are matched exactly, so a capital letter is enough to be refused. The settings file
  // parser reports the same sentence with the position added, so a change of wording shows in its
  // tests too.
  EXPECT_EQ(overlay_position_from_name("Bottom-Center").error().message,
            "unknown variant `Bottom-Center`, expected one of `top-left`, `top-center`, "
            "`top-right`, `bottom-left`, `bottom-center`, `bottom-right`");
  EXPECT_EQ(overlay_appearance_from_name("minimal"), OverlayAppearance::Minimal);
  EXPECT_EQ(overlay_appearance_from_name("Full").error().message,
            "unknown variant `Full`, expected `full` or `minimal`");
}

}  // namespace
}  // namespace torvel::settings
