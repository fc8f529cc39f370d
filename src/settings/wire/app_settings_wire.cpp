/*
 * Converts the camelCase settings JSON into records and back; the field tables in wire_tables.h
 * decide keys, defaults and codecs. Each reader comes as a pair: the json::Value form goes through
 * json::from_value and the text form through from_text, so both follow the same tables. The
 * functions in `wire` build the records those tables start from, which settles what an absent key
 * means. The writers are thin calls to json::write_json or json::to_json.
 */
#include "settings/wire/app_settings_wire.h"

namespace torvel::settings {
namespace wire {

// Starts from default_app_settings(), so a field not reset here keeps its new-installation value
// when its key is absent. Reading `{}` gives an empty language and hangover_ms 0, but the hotkey
// of a new installation.
AppSettings absent_key_defaults() {
  AppSettings settings = default_app_settings();
  settings.default_model_path.clear();
  settings.language.clear();
  settings.vad_threshold = 0.0f;
  settings.hangover_ms = 0;
  settings.partial_interval_ms = 0;
  return settings;
}

// Applies only once an AI object is present: `{"enabled": true}` reads with timeout_ms 0 and
// max_tokens 0. When the settings lack the whole `aiPostProcessing` key, the record from
// default_app_settings() stays as it is.
AiPostProcessingSettings ai_absent_key_defaults() {
  AiPostProcessingSettings settings = default_ai_post_processing();
  settings.deployment.clear();
  settings.api_version.clear();
  settings.api_key_environment_variable.clear();
  settings.timeout_ms = 0;
  settings.max_tokens = 0;
  return settings;
}

// A `hotkey` of `{"ctrl": true}` reads as Ctrl with virtual_key 0; the missing parts are not
// filled in from the default combination. The initialisers have to keep the member order of
// HotkeyConfig.
HotkeyConfig hotkey_absent_key_defaults() {
  return HotkeyConfig{.mode = 0, .ctrl = false, .shift = false, .alt = false, .virtual_key = 0};
}

}  // namespace wire

namespace {

// Turns the codec's bool into a Result. On failure `out` may already be partly filled, so it is
// dropped and the reader's error is returned in its place. T has to be default constructible.
template <class T>
Result<T> from_text(json::TextReader& reader) {
  T out{};
  if (!json::codec_for<T>().read(reader, out)) return fail(reader.error());
  return out;
}

}  // namespace

Result<AppSettings> deserialize_app_settings(const json::Value& value) {
  return json::from_value<AppSettings>(value);
}
Result<AppSettings> deserialize_app_settings_json(json::TextReader& reader) {
  return from_text<AppSettings>(reader);
}

Result<AiPostProcessingSettings> deserialize_ai_post_processing_settings(const json::Value& value) {
  return json::from_value<AiPostProcessingSettings>(value);
}
Result<AiPostProcessingSettings> deserialize_ai_post_processing_settings_json(
    json::TextReader& reader) {
  return from_text<AiPostProcessingSettings>(reader);
}

Result<HotkeyConfig> deserialize_hotkey_config(const json::Value& value) {
  return json::from_value<HotkeyConfig>(value);
}
Result<HotkeyConfig> deserialize_hotkey_config_json(json::TextReader& reader) {
  return from_text<HotkeyConfig>(reader);
}
Result<WritingStyles> deserialize_writing_styles(const json::Value& value) {
  return json::from_value<WritingStyles>(value);
}
Result<WritingStyles> deserialize_writing_styles_json(json::TextReader& reader) {
  return from_text<WritingStyles>(reader);
}
Result<std::vector<UserDictionaryEntry>> deserialize_user_dictionary(const json::Value& value) {
  return json::from_value<std::vector<UserDictionaryEntry>>(value);
}
Result<std::vector<UserDictionaryEntry>> deserialize_user_dictionary_json(
    json::TextReader& reader) {
  return from_text<std::vector<UserDictionaryEntry>>(reader);
}
Result<std::vector<PhraseEntry>> deserialize_phrases(const json::Value& value) {
  return json::from_value<std::vector<PhraseEntry>>(value);
}
Result<std::vector<PhraseEntry>> deserialize_phrases_json(json::TextReader& reader) {
  return from_text<std::vector<PhraseEntry>>(reader);
}
Result<std::vector<Recipe>> deserialize_recipes(const json::Value& value) {
  return json::from_value<std::vector<Recipe>>(value);
}
Result<std::vector<Recipe>> deserialize_recipes_json(json::TextReader& reader) {
  return from_text<std::vector<Recipe>>(reader);
}
Result<RecipePickerHotkey> deserialize_recipe_picker_hotkey(const json::Value& value) {
  return json::from_value<RecipePickerHotkey>(value);
}
Result<RecipePickerHotkey> deserialize_recipe_picker_hotkey_json(json::TextReader& reader) {
  return from_text<RecipePickerHotkey>(reader);
}
Result<OverlayAppearance> deserialize_overlay_appearance(const json::Value& value) {
  return json::from_value<OverlayAppearance>(value);
}
Result<OverlayAppearance> deserialize_overlay_appearance_json(json::TextReader& reader) {
  return from_text<OverlayAppearance>(reader);
}
Result<OverlayPosition> deserialize_overlay_position(const json::Value& value) {
  return json::from_value<OverlayPosition>(value);
}
Result<OverlayPosition> deserialize_overlay_position_json(json::TextReader& reader) {
  return from_text<OverlayPosition>(reader);
}

void write_app_settings(json::Writer& writer, const AppSettings& settings) {
  json::write_json(writer, settings);
}

std::string app_settings_to_json(const AppSettings& settings, json::Style style) {
  return json::to_json(settings, style);
}

void write_ai_post_processing_settings(json::Writer& writer,
                                       const AiPostProcessingSettings& settings) {
  json::write_json(writer, settings);
}

void write_data_paths(json::Writer& writer, const TorvelDataPaths& paths) {
  json::write_json(writer, paths);
}

// Makes the same call as write_app_settings; the pretty layout and depth come from the writer
// passed in.
void write_backup_settings(json::Writer& writer, const AppSettings& settings) {
  json::write_json(writer, settings);
}

// Equals app_settings_to_json with the style fixed to Pretty.
std::string backup_settings_json(const AppSettings& settings) {
  return json::to_json(settings, json::Style::Pretty);
}

}  // namespace torvel::settings
