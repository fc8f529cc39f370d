/*
 * Describes how the stored settings structs map to JSON objects: each table pairs key names with
 * member pointers, and the tables for nested objects are plugged into kSettings at the end.
 * kSettings names the others, so they have to be declared before it. Two of the tables start from
 * an object supplied by a function, which lets keys absent from an older file take the normalised
 * defaults. The tables hold no settings themselves; they are constexpr descriptions.
 */
#pragma once

// Field tables of settings.json (PascalCase keys). Internal to the settings file reader and
// writer.

#include "core/json/record.h"
#include "settings/stored_settings.h"
#include "settings/wire/wire_tables.h"

namespace torvel::settings::stored_tables {

namespace json = ::torvel::json;

// Gives kAiPostProcessing its starting object, so an `AiPostProcessing` object that holds only
// some of the keys is completed from the normalised defaults and not from the member initialisers
// of the struct. It returns by value: the caller gets its own copy to overwrite, and the shared
// defaults stay as they are.
inline StoredAiPostProcessingSettings ai_defaults() {
  return default_stored_settings().ai_post_processing;
}
// Does the same for the whole document. The table stores the address of this function and not the
// settings, because kSettings is constexpr while the defaults hold strings and come out of
// normalize_settings at run time.
inline StoredAppSettings settings_defaults() {
  return default_stored_settings();
}

// Every key is required whenever `Hotkey` is present.
inline constexpr auto kHotkey = json::record<StoredHotkeyConfig>(
    "struct StoredHotkeyConfig", json::required("Mode", &StoredHotkeyConfig::mode),
    json::required("Ctrl", &StoredHotkeyConfig::ctrl),
    json::required("Shift", &StoredHotkeyConfig::shift),
    json::required("Alt", &StoredHotkeyConfig::alt),
    json::required("VirtualKey", &StoredHotkeyConfig::virtual_key));

// Like kHotkey but without `Mode`, and again with all keys required: a virtual key from the file
// combined with default modifiers would be a shortcut the user never chose. Leaving out the whole
// `RecipePickerHotkey` object is fine, since kSettings marks that key as defaulted.
inline constexpr auto kRecipePickerHotkey = json::record<StoredRecipePickerHotkey>(
    "struct StoredRecipePickerHotkey", json::required("Ctrl", &StoredRecipePickerHotkey::ctrl),
    json::required("Shift", &StoredRecipePickerHotkey::shift),
    json::required("Alt", &StoredRecipePickerHotkey::alt),
    json::required("VirtualKey", &StoredRecipePickerHotkey::virtual_key));

// String or null (absent); written as null when absent.
inline constexpr auto kDictionaryEntry = json::record<StoredUserDictionaryEntry>(
    "struct StoredUserDictionaryEntry", json::required("Kind", &StoredUserDictionaryEntry::kind),
    json::required("From", &StoredUserDictionaryEntry::from),
    json::required("To", &StoredUserDictionaryEntry::to),
    json::required("Word", &StoredUserDictionaryEntry::word),
    json::defaulted("AiLearned", &StoredUserDictionaryEntry::ai_learned));

// Both keys have to be present. Whether they hold usable text is decided later: save_phrases skips
// an entry whose phrase or text is empty after trimming.
inline constexpr auto kPhrase = json::record<StoredPhraseEntry>(
    "struct StoredPhraseEntry", json::required("Phrase", &StoredPhraseEntry::phrase),
    json::required("Text", &StoredPhraseEntry::text));

// All four keys are defaulted, so a recipe object lacking some of them is still read. An empty
// `Id` is no obstacle: save_recipes then takes the id of the stored recipe with the same name or
// makes a new one. A recipe without name or prompt is skipped there.
inline constexpr auto kRecipe =
    json::record<StoredRecipe>("struct StoredRecipe", json::defaulted("Id", &StoredRecipe::id),
                               json::defaulted("Name", &StoredRecipe::name),
                               json::defaulted("Description", &StoredRecipe::description),
                               json::defaulted("Prompt", &StoredRecipe::prompt));

// 18 keys read, 17 written: `ApiKey` only ever comes from older files.
inline constexpr auto kAiPostProcessing =
    json::record<StoredAiPostProcessingSettings>(
        "struct StoredAiPostProcessingSettings",
        json::defaulted("Enabled", &StoredAiPostProcessingSettings::enabled),
        json::defaulted("Provider", &StoredAiPostProcessingSettings::provider),
        json::defaulted("FallbackProvider", &StoredAiPostProcessingSettings::fallback_provider),
        json::defaulted("Endpoint", &StoredAiPostProcessingSettings::endpoint),
        json::defaulted("Deployment", &StoredAiPostProcessingSettings::deployment),
        json::defaulted("ApiVersion", &StoredAiPostProcessingSettings::api_version),
        json::defaulted("ApiKey", &StoredAiPostProcessingSettings::api_key).read_only(),
        json::defaulted("ApiKeyEnvironmentVariable",
                        &StoredAiPostProcessingSettings::api_key_environment_variable),
        json::defaulted("LocalModelId", &StoredAiPostProcessingSettings::local_model_id),
        json::defaulted("LocalRuntime", &StoredAiPostProcessingSettings::local_runtime),
        json::defaulted("OllamaEndpoint", &StoredAiPostProcessingSettings::ollama_endpoint),
        json::defaulted("OllamaModel", &StoredAiPostProcessingSettings::ollama_model),
        json::defaulted("ElvarCleanupModel", &StoredAiPostProcessingSettings::elvar_cleanup_model)
            .also("ElVarCleanupModel"),
        json::defaulted("OllamaKeepWarm", &StoredAiPostProcessingSettings::ollama_keep_warm),
        json::defaulted("TimeoutMs", &StoredAiPostProcessingSettings::timeout_ms),
        json::defaulted("Temperature", &StoredAiPostProcessingSettings::temperature)
            .with(wire::FiniteFloatCodec{kDefaultCleanupTemperature}),
        json::defaulted("MaxTokens", &StoredAiPostProcessingSettings::max_tokens),
        json::defaulted("CleanupLevel", &StoredAiPostProcessingSettings::cleanup_level))
        .starting_from(&ai_defaults);

// The root of the document. Every member of StoredAppSettings has its entry here; a member added
// to the struct without one would be neither read nor written. All keys are defaulted, so a file
// written before a key existed still loads. The key strings are the format on disk: renaming one
// loses the stored value unless the old spelling stays readable, as `also` does for
// ElvarCleanupModel. VadThreshold hands its codec the same constant that initialises the member,
// so the two change together.
inline constexpr auto kSettings =
    json::record<StoredAppSettings>(
        "struct StoredAppSettings",
        json::defaulted("DisplayName", &StoredAppSettings::display_name),
        json::defaulted("Hotkey", &StoredAppSettings::hotkey).with(kHotkey),
        json::defaulted("TranscriptionEngine", &StoredAppSettings::transcription_engine),
        json::defaulted("DefaultModelPath", &StoredAppSettings::default_model_path),
        json::defaulted("Language", &StoredAppSettings::language),
        json::defaulted("SelectedMicrophone", &StoredAppSettings::selected_microphone),
        json::defaulted("SoundsEnabled", &StoredAppSettings::sounds_enabled),
        json::defaulted("MuteSystemSoundsDuringDictation",
                        &StoredAppSettings::mute_system_sounds_during_dictation),
        json::defaulted("PauseMediaDuringDictation",
                        &StoredAppSettings::pause_media_during_dictation),
        json::defaulted("WritingStyles", &StoredAppSettings::writing_styles),
        json::defaulted("LaunchAtStartup", &StoredAppSettings::launch_at_startup),
        json::defaulted("CloseToTray", &StoredAppSettings::close_to_tray),
        json::defaulted("MascotEnabled", &StoredAppSettings::mascot_enabled),
        json::defaulted("VadThreshold", &StoredAppSettings::vad_threshold)
            .with(wire::FiniteFloatCodec{kDefaultVadThreshold}),
        json::defaulted("HangoverMs", &StoredAppSettings::hangover_ms),
        json::defaulted("PartialIntervalMs", &StoredAppSettings::partial_interval_ms),
        json::defaulted("HistoryLimit", &StoredAppSettings::history_limit),
        json::defaulted("HistoryRetentionDays", &StoredAppSettings::history_retention_days),
        json::defaulted("HistoryEnabled", &StoredAppSettings::history_enabled),
        json::defaulted("HistoryCaptureContext", &StoredAppSettings::history_capture_context),
        json::defaulted("HistoryExcludedApps", &StoredAppSettings::history_excluded_apps),
        json::defaulted("AnalyticsEnabled", &StoredAppSettings::analytics_enabled),
        json::defaulted("UserDictionary", &StoredAppSettings::user_dictionary)
            .with(json::sequence_of(kDictionaryEntry)),
        json::defaulted("Phrases", &StoredAppSettings::phrases).with(json::sequence_of(kPhrase)),
        json::defaulted("Recipes", &StoredAppSettings::recipes).with(json::sequence_of(kRecipe)),
        json::defaulted("RecipesEnabled", &StoredAppSettings::recipes_enabled),
        json::defaulted("RecipePickerHotkey", &StoredAppSettings::recipe_picker_hotkey)
            .with(kRecipePickerHotkey),
        json::defaulted("WhisperAccelerator", &StoredAppSettings::whisper_accelerator),
        json::defaulted("OrtAccelerator", &StoredAppSettings::ort_accelerator),
        json::defaulted("WhisperGpuDevice", &StoredAppSettings::whisper_gpu_device),
        json::defaulted("AiPostProcessing", &StoredAppSettings::ai_post_processing)
            .with(kAiPostProcessing),
        json::defaulted("OverlayAppearance", &StoredAppSettings::overlay_appearance),
        json::defaulted("OverlayAlwaysVisible", &StoredAppSettings::overlay_always_visible),
        json::defaulted("OverlayPosition", &StoredAppSettings::overlay_position))
        .starting_from(&settings_defaults);

}  // namespace torvel::settings::stored_tables
