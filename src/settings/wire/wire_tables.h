/*
 * Maps each settings type to its JSON keys at compile time, through json::Table specialisations
 * that the readers and writers look up by type. A record table lists its rows in the order the
 * keys are written, and a row may swap in its own codec, as the API key and two float settings do.
 * Tables of nested types stand before the tables that use them, since a specialisation must be
 * declared before the first use that would instantiate it. Where a type's own defaults do not fit
 * absent keys, the table names a function that supplies the starting record.
 */
#pragma once

// Field tables of the camelCase form of the settings: what the pages send with `save_settings`,
// what snapshots carry and what backups hold. Absent keys take per-key defaults, which differ from
// a new installation's in a few places (empty model path and language, zero thresholds; inside a
// present `aiPostProcessing` empty Azure texts and zero limits; inside a present `hotkey` no
// modifier and key 0). The API key is read but always written as "".

#include <cmath>

#include "core/json/record.h"
#include "settings/app_settings.h"

namespace torvel::settings::wire {

// Per-key defaults of the objects that differ from the types' own.
AppSettings absent_key_defaults();
AiPostProcessingSettings ai_absent_key_defaults();
HotkeyConfig hotkey_absent_key_defaults();

// Reads a string; writes "" whatever it holds, so the key never leaves the back end.
struct RedactedStringCodec {
  // A template over the source, so the same codec serves the parsed value and the text reader.
  template <class Src>
  bool read(Src& src, std::string& out) const {
    return json::StringCodec{}.read(src, out);
  }
  // The value is left unnamed because it is not used. Settings that are written and read back
  // therefore come back with an empty api_key, whatever the record held before.
  void write(json::Writer& writer, const std::string&) const { writer.string(""); }
};

// A float setting: a number beyond the f32 range reads as infinity, which has no JSON form and
// would be written back as null, which no reader accepts; it reads as the setting's default.
struct FiniteFloatCodec {
  // Set per table row, since each float setting has its own default. It replaces only a value that
  // was sent but is not finite; an absent key never gets here and takes the starting record's
  // value.
  float fallback;
  template <class Src>
  bool read(Src& src, float& out) const {
    // A value that is no number at all still fails the read; the fallback is not used to cover it.
    if (!json::F32Codec{}.read(src, out)) return false;
    // The largest f32 is about 3.4e38, so 1e39 arrives as infinity and becomes `fallback`, while
    // 1e38 is kept as sent, however odd it is for the setting.
    if (!std::isfinite(out)) out = fallback;
    return true;
  }
  void write(json::Writer& writer, float value) const { json::F32Codec{}.write(writer, value); }
};

}  // namespace torvel::settings::wire

namespace torvel::json {

// The texts are what backups hold, so changing one leaves values written earlier without a match.
// The enumerators can be renamed freely.
template <>
struct Table<settings::OverlayAppearance> {
  static constexpr auto table = enumeration<settings::OverlayAppearance>({
      {"full", settings::OverlayAppearance::Full},
      {"minimal", settings::OverlayAppearance::Minimal},
  });
};

// Same rule as for the appearance: the hyphenated texts are the stored form, and a new position
// needs a row here to have one.
template <>
struct Table<settings::OverlayPosition> {
  static constexpr auto table = enumeration<settings::OverlayPosition>({
      {"top-left", settings::OverlayPosition::TopLeft},
      {"top-center", settings::OverlayPosition::TopCenter},
      {"top-right", settings::OverlayPosition::TopRight},
      {"bottom-left", settings::OverlayPosition::BottomLeft},
      {"bottom-center", settings::OverlayPosition::BottomCenter},
      {"bottom-right", settings::OverlayPosition::BottomRight},
  });
};

template <>
struct Table<settings::HotkeyConfig> {
  using T = settings::HotkeyConfig;
  // The table holds only the address of the defaults function, which is a constant expression even
  // though the function itself runs at read time and is defined in a .cpp file.
  static constexpr auto table =
      record<T>("struct HotkeyConfig", defaulted("mode", &T::mode), defaulted("ctrl", &T::ctrl),
                defaulted("shift", &T::shift), defaulted("alt", &T::alt),
                defaulted("virtualKey", &T::virtual_key))
          .starting_from(&settings::wire::hotkey_absent_key_defaults);
};

// Has no mode, unlike HotkeyConfig, and names no starting function, so an absent key keeps the
// default that RecipePickerHotkey itself gives the member.
template <>
struct Table<settings::RecipePickerHotkey> {
  using T = settings::RecipePickerHotkey;
  static constexpr auto table = record<T>("struct RecipePickerHotkey", defaulted("ctrl", &T::ctrl),
                                          defaulted("shift", &T::shift), defaulted("alt", &T::alt),
                                          defaulted("virtualKey", &T::virtual_key));
};

// Each style can be sent alone: `{"email": ...}` leaves messaging and other at the type's own
// defaults.
template <>
struct Table<settings::WritingStyles> {
  using T = settings::WritingStyles;
  static constexpr auto table =
      record<T>("struct WritingStyles", defaulted("email", &T::email),
                defaulted("messaging", &T::messaging), defaulted("other", &T::other));
};

// Both keys must be present. An entry with a phrase but no text is an error, and as no partial
// record is returned, it fails the whole list or settings object around it.
template <>
struct Table<settings::PhraseEntry> {
  using T = settings::PhraseEntry;
  static constexpr auto table =
      record<T>("struct PhraseEntry", required("phrase", &T::phrase), required("text", &T::text));
};

// Only the description may be left out; a recipe without an id, name or prompt fails the read.
template <>
struct Table<settings::Recipe> {
  using T = settings::Recipe;
  static constexpr auto table =
      record<T>("struct Recipe", required("id", &T::id), required("name", &T::name),
                defaulted("description", &T::description), required("prompt", &T::prompt));
};

// A named constant, not a Table specialisation, because it is reached through the tagged table
// below. `inline` keeps it one object across all the sources that include this header. The learned
// flag is also accepted under the snake_case key `ai_learned`.
inline constexpr auto kWireReplacementTable = record<settings::ReplacementEntry>(
    "struct variant UserDictionaryEntry::Replacement",
    required("from", &settings::ReplacementEntry::from),
    required("to", &settings::ReplacementEntry::to),
    defaulted("aiLearned", &settings::ReplacementEntry::ai_learned).also("ai_learned"));

// Follows the replacement table, with one required word in place of the from and to pair, and
// takes the same second spelling of the flag.
inline constexpr auto kWireVocabularyTable = record<settings::VocabularyEntry>(
    "struct variant UserDictionaryEntry::Vocabulary",
    required("word", &settings::VocabularyEntry::word),
    defaulted("aiLearned", &settings::VocabularyEntry::ai_learned).also("ai_learned"));

// The `kind` key picks the entry's table, so `{"kind": "vocabulary", "word": "Oslo"}` is read with
// the vocabulary rows and needs no from or to. Another kind of entry needs its own record table
// and an alternative here.
template <>
struct Table<settings::UserDictionaryEntry> {
  static constexpr auto table =
      tagged<settings::UserDictionaryEntry>("kind", "internally tagged enum UserDictionaryEntry",
                                            alternative("replacement", kWireReplacementTable),
                                            alternative("vocabulary", kWireVocabularyTable));
};

// The absent and the out-of-range case differ for temperature: a missing key keeps the value from
// default_ai_post_processing(), while 1e39 becomes kDefaultCleanupTemperature. Only the apiKey row
// redacts; a secret added under another key would be written in full unless its row gets the same
// codec.
template <>
struct Table<settings::AiPostProcessingSettings> {
  using T = settings::AiPostProcessingSettings;
  static constexpr auto table =
      record<T>(
          "struct AiPostProcessingSettings", defaulted("enabled", &T::enabled),
          defaulted("provider", &T::provider), defaulted("fallbackProvider", &T::fallback_provider),
          defaulted("endpoint", &T::endpoint), defaulted("deployment", &T::deployment),
          defaulted("apiVersion", &T::api_version),
          defaulted("apiKey", &T::api_key).with(settings::wire::RedactedStringCodec{}),
          defaulted("apiKeyEnvironmentVariable", &T::api_key_environment_variable),
          defaulted("localModelId", &T::local_model_id),
          defaulted("localRuntime", &T::local_runtime),
          defaulted("ollamaEndpoint", &T::ollama_endpoint),
          defaulted("ollamaModel", &T::ollama_model),
          defaulted("elvarCleanupModel", &T::elvar_cleanup_model),
          defaulted("ollamaKeepWarm", &T::ollama_keep_warm), defaulted("timeoutMs", &T::timeout_ms),
          defaulted("temperature", &T::temperature)
              .with(settings::wire::FiniteFloatCodec{settings::kDefaultCleanupTemperature}),
          defaulted("maxTokens", &T::max_tokens), defaulted("cleanupLevel", &T::cleanup_level))
          .starting_from(&settings::wire::ai_absent_key_defaults);
};

// A new setting needs a row here to be read or written at all, and its place sets where the key
// appears in the output. Its absent-key value comes from default_app_settings() unless
// absent_key_defaults resets it. For vadThreshold a missing key gives 0, but a number beyond the
// f32 range gives kDefaultVadThreshold.
template <>
struct Table<settings::AppSettings> {
  using T = settings::AppSettings;
  static constexpr auto table =
      record<T>(
          "struct AppSettings", defaulted("displayName", &T::display_name),
          defaulted("hotkey", &T::hotkey),
          defaulted("transcriptionEngine", &T::transcription_engine),
          defaulted("defaultModelPath", &T::default_model_path),
          defaulted("language", &T::language),
          defaulted("selectedMicrophone", &T::selected_microphone),
          defaulted("soundsEnabled", &T::sounds_enabled),
          defaulted("muteSystemSoundsDuringDictation", &T::mute_system_sounds_during_dictation),
          defaulted("pauseMediaDuringDictation", &T::pause_media_during_dictation),
          defaulted("writingStyles", &T::writing_styles),
          defaulted("launchAtStartup", &T::launch_at_startup),
          defaulted("closeToTray", &T::close_to_tray),
          defaulted("mascotEnabled", &T::mascot_enabled),
          defaulted("vadThreshold", &T::vad_threshold)
              .with(settings::wire::FiniteFloatCodec{settings::kDefaultVadThreshold}),
          defaulted("hangoverMs", &T::hangover_ms),
          defaulted("partialIntervalMs", &T::partial_interval_ms),
          defaulted("historyLimit", &T::history_limit),
          defaulted("historyRetentionDays", &T::history_retention_days),
          defaulted("historyEnabled", &T::history_enabled),
          defaulted("historyCaptureContext", &T::history_capture_context),
          defaulted("historyExcludedApps", &T::history_excluded_apps),
          defaulted("analyticsEnabled", &T::analytics_enabled),
          defaulted("userDictionary", &T::user_dictionary), defaulted("phrases", &T::phrases),
          defaulted("recipes", &T::recipes), defaulted("recipesEnabled", &T::recipes_enabled),
          defaulted("recipePickerHotkey", &T::recipe_picker_hotkey),
          defaulted("whisperAccelerator", &T::whisper_accelerator),
          defaulted("ortAccelerator", &T::ort_accelerator),
          defaulted("whisperGpuDevice", &T::whisper_gpu_device),
          defaulted("aiPostProcessing", &T::ai_post_processing),
          defaulted("overlayAppearance", &T::overlay_appearance),
          defaulted("overlayAlwaysVisible", &T::overlay_always_visible),
          defaulted("overlayPosition", &T::overlay_position))
          .starting_from(&settings::wire::absent_key_defaults);
};

// Every path is required, so there is no default to fall back on.
template <>
struct Table<settings::TorvelDataPaths> {
  using T = settings::TorvelDataPaths;
  static constexpr auto table = record<T>(
      "struct TorvelDataPaths", required("rootDirectory", &T::root_directory),
      required("settingsPath", &T::settings_path), required("historyPath", &T::history_path),
      required("logsDirectory", &T::logs_directory));
};

}  // namespace torvel::json
