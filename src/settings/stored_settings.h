#pragma once

// The form of the settings as settings.json holds them (PascalCase keys on disk). It mirrors
// `AppSettings` field for field; only the dictionary entries differ, since older files carry
// loosely typed entries that the loader converts (and may drop).

#include <optional>
#include <string>
#include <vector>

#include "settings/app_settings.h"

namespace torvel::settings {

struct StoredUserDictionaryEntry {
  std::optional<std::string> kind;  // "Replacement" or "Vocabulary" when written
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> word;
  bool ai_learned = false;

  bool operator==(const StoredUserDictionaryEntry&) const = default;
};

using StoredHotkeyConfig = HotkeyConfig;
using StoredRecipePickerHotkey = RecipePickerHotkey;
using StoredPhraseEntry = PhraseEntry;
using StoredRecipe = Recipe;
// `api_key` is read from older files (so the loader can move it to the secret store) and never
// written.
using StoredAiPostProcessingSettings = AiPostProcessingSettings;

struct StoredAppSettings {
  std::string display_name;
  StoredHotkeyConfig hotkey;
  std::string transcription_engine;
  std::string default_model_path;
  std::string language;
  std::string selected_microphone;
  bool sounds_enabled = true;
  bool mute_system_sounds_during_dictation = true;
  bool pause_media_during_dictation = false;
  WritingStyles writing_styles;
  bool launch_at_startup = false;
  bool close_to_tray = true;
  bool mascot_enabled = false;
  float vad_threshold = kDefaultVadThreshold;
  std::int32_t hangover_ms = 500;
  std::int32_t partial_interval_ms = 500;
  std::uint64_t history_limit = 100;
  std::int32_t history_retention_days = 30;
  bool history_enabled = true;
  bool history_capture_context = false;
  std::vector<std::string> history_excluded_apps;
  bool analytics_enabled = false;
  std::vector<StoredUserDictionaryEntry> user_dictionary;
  std::vector<StoredPhraseEntry> phrases;
  std::vector<StoredRecipe> recipes;
  bool recipes_enabled = true;
  StoredRecipePickerHotkey recipe_picker_hotkey;
  std::string whisper_accelerator;
  std::string ort_accelerator;
  std::int32_t whisper_gpu_device = -1;
  StoredAiPostProcessingSettings ai_post_processing;
  OverlayAppearance overlay_appearance = OverlayAppearance::Full;
  bool overlay_always_visible = false;
  OverlayPosition overlay_position = OverlayPosition::BottomCenter;

  bool operator==(const StoredAppSettings&) const = default;
};

// The defaults of the stored form: `default_app_settings()` passed through `normalize_settings`.
// Keys missing from settings.json take these values.
const StoredAppSettings& default_stored_settings();

// A stored dictionary entry as the loader turns it into a `UserDictionaryEntry`: a `kind` of
// "vocabulary" in any ASCII case gives a vocabulary entry from the trimmed word; anything else a
// replacement from the trimmed from/to. Nothing when the required text is empty.
std::optional<UserDictionaryEntry> dictionary_entry_from_stored(
    const StoredUserDictionaryEntry& stored);

// The stored form of an entry: kind "Replacement" with from/to, or "Vocabulary" with word.
StoredUserDictionaryEntry stored_from_dictionary_entry(const UserDictionaryEntry& entry);

}  // namespace torvel::settings
