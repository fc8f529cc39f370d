#pragma once

// The one record that holds every user setting, with its nested records and defaults.
//
// Field names are the C++ spelling of the camelCase names the pages use (`displayName` is
// `display_name`, `virtualKey` is `virtual_key`); `settings.json` spells them in PascalCase. The
// three lists (`user_dictionary`, `phrases`, `recipes`) travel with the record everywhere but are
// stored in torvel.db, never in settings.json. Enumerated settings are held as their canonical
// text (see normalize.h), except the two overlay enumerations.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace torvel::settings {

// Defaults of the two float settings; a stored value that is not finite reads as these.
inline constexpr float kDefaultVadThreshold = 0.5f;
inline constexpr float kDefaultCleanupTemperature = 0.0f;

// The dictation hotkey. `virtual_key` is a Windows virtual-key code (mapped to a keysym by the
// keyboard hook).
struct HotkeyConfig {
  std::int32_t mode = 0;  // 0 hold, 1 toggle
  bool ctrl = true;
  bool shift = false;
  bool alt = false;
  std::int32_t virtual_key = 91;  // the left Windows key

  bool operator==(const HotkeyConfig&) const = default;
};

inline constexpr std::int32_t kHotkeyModeHold = 0;
inline constexpr std::int32_t kHotkeyModeToggle = 1;

// The shortcut that opens the recipe picker; it has no mode.
struct RecipePickerHotkey {
  bool ctrl = true;
  bool shift = false;
  bool alt = true;
  std::int32_t virtual_key = 82;  // R

  bool operator==(const RecipePickerHotkey&) const = default;
};

// Writing style per kind of application in focus; each "formal", "casual" or "very-casual" once
// normalised.
struct WritingStyles {
  std::string email = "formal";
  std::string messaging = "formal";
  std::string other = "formal";

  bool operator==(const WritingStyles&) const = default;
};

// The language-model clean-up ("De-Torvel") settings.
struct AiPostProcessingSettings {
  bool enabled = false;
  std::string provider = "azure";          // "azure", "ollama", "local", "elvar"
  std::string fallback_provider = "none";  // "none", "local", "azure", "ollama", "elvar"
  std::string endpoint;                    // Azure OpenAI resource endpoint
  std::string deployment = "gpt-4.1-mini";
  std::string api_version = "2024-10-21";
  // A key typed by the user on its way to the secret store. Never written to settings.json, a
  // snapshot or a backup.
  std::string api_key;
  std::string api_key_environment_variable = "AZURE_OPENAI_API_KEY";
  std::string local_model_id = "gemma-3-4b-it-q4-k-m";
  std::string local_runtime = "in-process";
  std::string ollama_endpoint = "http://localhost:11434";
  std::string ollama_model = "gemma3:4b";
  std::string elvar_cleanup_model = "fast";  // "best" or "fast"
  bool ollama_keep_warm = false;
  std::int32_t timeout_ms = 6000;
  float temperature = kDefaultCleanupTemperature;
  std::int32_t max_tokens = 160;
  std::string cleanup_level = "minimal";  // "minimal" or "polished"

  bool operator==(const AiPostProcessingSettings&) const = default;
};

// A dictionary entry is either a replacement or a vocabulary word.
struct ReplacementEntry {
  std::string from;
  std::string to;
  bool ai_learned = false;  // learned from a user's correction

  bool operator==(const ReplacementEntry&) const = default;
};

struct VocabularyEntry {
  std::string word;
  bool ai_learned = false;

  bool operator==(const VocabularyEntry&) const = default;
};

using UserDictionaryEntry = std::variant<ReplacementEntry, VocabularyEntry>;

inline bool is_ai_learned(const UserDictionaryEntry& entry) {
  return std::visit([](const auto& e) { return e.ai_learned; }, entry);
}

// A spoken trigger and the text it expands to.
struct PhraseEntry {
  std::string phrase;
  std::string text;

  bool operator==(const PhraseEntry&) const = default;
};

// A saved prompt that rewrites selected text.
struct Recipe {
  std::string id;
  std::string name;
  std::string description;
  std::string prompt;

  bool operator==(const Recipe&) const = default;
};

enum class OverlayAppearance { Full, Minimal };

enum class OverlayPosition { TopLeft, TopCenter, TopRight, BottomLeft, BottomCenter, BottomRight };

// "full", "minimal".
std::string_view overlay_appearance_name(OverlayAppearance appearance);
// "top-left" ... "bottom-right".
std::string_view overlay_position_name(OverlayPosition position);
// "TopLeft" ... "BottomRight": the enumeration's own names, as log lines write them.
std::string_view overlay_position_variant_name(OverlayPosition position);
// Exact, case-sensitive; any other text fails with
// "unknown variant `<text>`, expected `full` or `minimal`".
Result<OverlayAppearance> overlay_appearance_from_name(std::string_view name);
// Exact, case-sensitive; any other text fails with "unknown variant `<text>`, expected one of
// `top-left`, `top-center`, `top-right`, `bottom-left`, `bottom-center`, `bottom-right`".
Result<OverlayPosition> overlay_position_from_name(std::string_view name);

// Every user setting, in declaration order (the order of every JSON form).
struct AppSettings {
  std::string display_name;
  HotkeyConfig hotkey;
  std::string transcription_engine = "parakeet";  // "parakeet", "whisper", "elvar"
  // Relative model paths keep their Windows "\" separator in storage; resolvers convert.
  std::string default_model_path = "models\\parakeet-tdt-0.6b-v3-int8";
  std::string language = "en";
  std::string selected_microphone;  // empty: the system's default input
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
  std::int32_t history_retention_days = 30;  // 0 or less: no pruning by age
  bool history_enabled = true;
  bool history_capture_context = false;
  std::vector<std::string> history_excluded_apps;
  bool analytics_enabled = false;
  std::vector<UserDictionaryEntry> user_dictionary;
  std::vector<PhraseEntry> phrases;
  std::vector<Recipe> recipes;
  bool recipes_enabled = true;
  RecipePickerHotkey recipe_picker_hotkey;
  std::string whisper_accelerator = "auto";
  std::string ort_accelerator = "auto";
  std::int32_t whisper_gpu_device = -1;  // -1: the engine chooses
  AiPostProcessingSettings ai_post_processing;
  OverlayAppearance overlay_appearance = OverlayAppearance::Full;
  bool overlay_always_visible = false;
  OverlayPosition overlay_position = OverlayPosition::BottomCenter;

  bool operator==(const AppSettings&) const = default;
};

// The data folder and the paths derived from it, as texts (see data_paths.h).
struct TorvelDataPaths {
  std::string root_directory;
  std::string settings_path;
  std::string history_path;
  std::string logs_directory;

  bool operator==(const TorvelDataPaths&) const = default;
};

AppSettings default_app_settings();
WritingStyles default_writing_styles();
AiPostProcessingSettings default_ai_post_processing();

}  // namespace torvel::settings
