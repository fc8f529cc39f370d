#pragma once

// The camelCase form of the settings: readers for a parsed command argument (errors without a
// position) and for JSON text inside a larger document such as a backup (errors end with
// " at line L column C"), and the writers. Readers fill absent keys with their per-key defaults,
// skip unknown keys, take values as sent (the save path canonicalises them) and never return a
// partial record. Writers always write `"apiKey": ""`.

#include <string>
#include <vector>

#include "core/json/text_reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/result.h"
#include "settings/app_settings.h"
#include "settings/wire/wire_tables.h"

namespace torvel::settings {

Result<AppSettings> deserialize_app_settings(const json::Value& value);
// Consumes exactly the settings value at the reader's position and leaves the reader after it.
Result<AppSettings> deserialize_app_settings_json(json::TextReader& reader);

Result<AiPostProcessingSettings> deserialize_ai_post_processing_settings(const json::Value& value);
Result<AiPostProcessingSettings> deserialize_ai_post_processing_settings_json(
    json::TextReader& reader);

// The nested records, each in both forms.
Result<HotkeyConfig> deserialize_hotkey_config(const json::Value& value);
Result<HotkeyConfig> deserialize_hotkey_config_json(json::TextReader& reader);
Result<WritingStyles> deserialize_writing_styles(const json::Value& value);
Result<WritingStyles> deserialize_writing_styles_json(json::TextReader& reader);
Result<std::vector<UserDictionaryEntry>> deserialize_user_dictionary(const json::Value& value);
Result<std::vector<UserDictionaryEntry>> deserialize_user_dictionary_json(json::TextReader& reader);
Result<std::vector<PhraseEntry>> deserialize_phrases(const json::Value& value);
Result<std::vector<PhraseEntry>> deserialize_phrases_json(json::TextReader& reader);
Result<std::vector<Recipe>> deserialize_recipes(const json::Value& value);
Result<std::vector<Recipe>> deserialize_recipes_json(json::TextReader& reader);
Result<RecipePickerHotkey> deserialize_recipe_picker_hotkey(const json::Value& value);
Result<RecipePickerHotkey> deserialize_recipe_picker_hotkey_json(json::TextReader& reader);
Result<OverlayAppearance> deserialize_overlay_appearance(const json::Value& value);
Result<OverlayAppearance> deserialize_overlay_appearance_json(json::TextReader& reader);
Result<OverlayPosition> deserialize_overlay_position(const json::Value& value);
Result<OverlayPosition> deserialize_overlay_position_json(json::TextReader& reader);

// The settings object as snapshots carry it (keys in declaration order, `apiKey` "").
void write_app_settings(json::Writer& writer, const AppSettings& settings);
std::string app_settings_to_json(const AppSettings& settings,
                                 json::Style style = json::Style::Compact);
void write_ai_post_processing_settings(json::Writer& writer,
                                       const AiPostProcessingSettings& settings);
void write_data_paths(json::Writer& writer, const TorvelDataPaths& paths);

// The `settings` member of a backup: the same object, pretty. The backup writer calls it right
// after `key("settings")` on its pretty writer, so the nesting comes out at the right depth.
void write_backup_settings(json::Writer& writer, const AppSettings& settings);
// The settings object alone, pretty, as a backup holds it (at the top level).
std::string backup_settings_json(const AppSettings& settings);

}  // namespace torvel::settings
