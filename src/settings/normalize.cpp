/*
 * Turns settings as typed or loaded into the form that is stored. Choice texts become one of a few
 * canonical words, and numbers are brought into range; a value that is not recognised becomes a
 * fallback without any error being reported. normalize_settings builds the stored record field by
 * field and hands the clean-up block to normalize_ai_post_processing, which also replaces
 * endpoints that fail the address check. clamp_setting_numbers applies the same numeric limits in
 * place, through the same clamp functions, so both paths agree.
 */
#include "settings/normalize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "core/text.h"
#include "settings/endpoint_confirmation.h"

namespace torvel::settings {
namespace {

struct Alias {
  std::string_view alias;
  std::string_view canonical;
};

// Aliases must be lower case, because the lookup lowers its input first. The size must match the
// rows: a spare row would hold an empty alias, and empty text would then match it and give ""
// instead of "auto".
constexpr std::array<Alias, 17> kAcceleratorAliases = {{
    {"cpu", "cpu"},
    {"cpuonly", "cpu"},
    {"cpu_only", "cpu"},
    {"gpu", "gpu"},
    {"cuda", "cuda"},
    {"rocm", "rocm"},
    {"xnnpack", "xnnpack"},
    {"dml", "directml"},
    {"directml", "directml"},
    {"direct_ml", "directml"},
    {"coreml", "coreml"},
    {"core_ml", "coreml"},
    {"webgpu", "webgpu"},
    {"web_gpu", "webgpu"},
    {"trt", "tensorrt"},
    {"tensorrt", "tensorrt"},
    {"tensor_rt", "tensorrt"},
}};

// Named apart from the catalogue list because normalize_local_model_id also returns these two for
// text that is not a catalogue id.
constexpr std::string_view kLlamaModelId = "llama-3.2-3b-instruct-q4-k-m";
constexpr std::string_view kGemmaModelId = "gemma-3-4b-it-q4-k-m";
// Every id of the local model catalogue is kept as it is (spelled the catalogue's way), so a model
// chosen on the page is the model saved.
constexpr std::array<std::string_view, 3> kCatalogueModelIds = {kGemmaModelId, kLlamaModelId,
                                                                "qwen3-4b-instruct-2507-q4-k-m"};

}  // namespace

// Case, outer blanks and "_" against "-" do not matter: " Very_Casual " becomes "very-casual".
// Text outside the known styles, including empty text and "very casual" with a space, gives
// "formal".
std::string normalize_writing_style(std::string_view style) {
  std::string text = ascii_lower(std::string(trim(style)));
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  if (text == "very-casual" || text == "verycasual") return "very-casual";
  if (text == "casual") return "casual";
  return "formal";
}

WritingStyles normalize_writing_styles(const WritingStyles& styles) {
  return WritingStyles{normalize_writing_style(styles.email),
                       normalize_writing_style(styles.messaging),
                       normalize_writing_style(styles.other)};
}

// Unknown or empty text gives "auto", so a new accelerator needs a row in the table before its
// name survives a save. For example, " DML " is trimmed and lowered to "dml" and stored as
// "directml".
std::string normalize_accelerator(std::string_view accelerator) {
  std::string text = ascii_lower(std::string(trim(accelerator)));
  for (const auto& [alias, canonical] : kAcceleratorAliases) {
    if (text == alias) return std::string(canonical);
  }
  return "auto";
}

// Compares without trimming first, unlike the writing style and the accelerator. Anything but the
// two named engines, empty text included, falls back to "whisper".
std::string normalize_transcription_engine(std::string_view engine) {
  if (equals_ignore_ascii_case(engine, "parakeet")) return "parakeet";
  if (equals_ignore_ascii_case(engine, "elvar") || equals_ignore_ascii_case(engine, "el_var")) {
    return "elvar";
  }
  return "whisper";
}

// Unknown text selects "azure" here, while normalize_fallback_provider turns the same text into
// "none". A provider added to one function has to be added to the other to be accepted in both
// places.
std::string normalize_cleanup_provider(std::string_view provider) {
  if (equals_ignore_ascii_case(provider, "local")) return "local";
  if (equals_ignore_ascii_case(provider, "ollama")) return "ollama";
  if (equals_ignore_ascii_case(provider, "elvar") || equals_ignore_ascii_case(provider, "el_var")) {
    return "elvar";
  }
  return "azure";
}

// "none" is the result for unknown or empty text, so a misspelled fallback turns the fallback off
// instead of choosing a service.
std::string normalize_fallback_provider(std::string_view provider) {
  if (equals_ignore_ascii_case(provider, "local")) return "local";
  if (equals_ignore_ascii_case(provider, "azure")) return "azure";
  if (equals_ignore_ascii_case(provider, "ollama")) return "ollama";
  if (equals_ignore_ascii_case(provider, "elvar") || equals_ignore_ascii_case(provider, "el_var")) {
    return "elvar";
  }
  return "none";
}

std::string normalize_local_model_id(std::string_view model_id) {
  for (const std::string_view id : kCatalogueModelIds) {
    if (equals_ignore_ascii_case(model_id, id)) return std::string(id);
  }
  // This one extra name maps to the catalogue's Llama id; any other unknown id, empty text
  // included, becomes the Gemma id.
  if (equals_ignore_ascii_case(model_id, "llama3.2:3b")) return std::string(kLlamaModelId);
  return std::string(kGemmaModelId);
}

std::string trim_endpoint(std::string_view endpoint) {
  std::string text = std::string(trim(endpoint));
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return text;
}

// Only blank text is replaced. Other names keep their spelling and case, since there is no fixed
// list to check them against here.
std::string normalize_ollama_model(std::string_view model) {
  std::string text = std::string(trim(model));
  if (text.empty()) return "gemma3:4b";
  return text;
}

std::string normalize_elvar_cleanup_model(std::string_view model) {
  std::string text = ascii_lower(std::string(trim(model)));
  if (text == "best") return "best";
  return "fast";
}

std::string normalize_cleanup_level(std::string_view level) {
  if (equals_ignore_ascii_case(level, "polished")) return "polished";
  return "minimal";
}

// Every negative number becomes the single value -1, so -7 is stored as -1. There is no upper
// limit here: 9 stays 9 whether or not such a device exists.
std::int32_t normalize_whisper_gpu_device(std::int32_t device) {
  return device < 0 ? -1 : device;
}

// Replaces NaN and both infinities; finite values pass unchanged, with no range applied.
float finite_or(float value, float fallback) {
  return std::isfinite(value) ? value : fallback;
}

std::uint64_t clamp_history_limit(std::uint64_t limit) {
  return std::clamp(limit, kHistoryLimitMin, kHistoryLimitMax);
}

std::int32_t clamp_retention_days(std::int32_t days) {
  return std::clamp(days, 0, kRetentionDaysMax);
}

float clamp_vad_threshold(float threshold) {
  // The finite check must come before the clamp: NaN compares false with both bounds, so
  // std::clamp would return it. Infinity therefore takes the default threshold and not 1.0, while
  // a finite 1.7 becomes 1.0.
  return std::clamp(finite_or(threshold, default_app_settings().vad_threshold), 0.0F, 1.0F);
}

std::int32_t clamp_hangover_ms(std::int32_t ms) {
  return std::clamp(ms, 0, kHangoverMsMax);
}

std::int32_t clamp_partial_interval_ms(std::int32_t ms) {
  return std::clamp(ms, 0, kPartialIntervalMsMax);
}

// Changes the caller's settings in place and leaves the texts alone. The Whisper GPU device and
// the clean-up temperature are not covered; they are handled only on the way to the stored form.
void clamp_setting_numbers(AppSettings& settings) {
  settings.vad_threshold = clamp_vad_threshold(settings.vad_threshold);
  settings.hangover_ms = clamp_hangover_ms(settings.hangover_ms);
  settings.partial_interval_ms = clamp_partial_interval_ms(settings.partial_interval_ms);
  settings.history_limit = clamp_history_limit(settings.history_limit);
  settings.history_retention_days = clamp_retention_days(settings.history_retention_days);
}

AiPostProcessingSettings normalize_ai_post_processing(const AiPostProcessingSettings& settings) {
  // Starts from a copy, so fields without a line below keep the caller's value. The Azure endpoint
  // is one of them: unlike the Ollama endpoint, it is not trimmed here.
  AiPostProcessingSettings result = settings;
  result.provider = normalize_cleanup_provider(settings.provider);
  result.fallback_provider = normalize_fallback_provider(settings.fallback_provider);
  result.local_model_id = normalize_local_model_id(settings.local_model_id);
  // Written whatever the input says, so no other runtime value survives normalization.
  result.local_runtime = "in-process";
  result.ollama_endpoint = trim_endpoint(settings.ollama_endpoint);
  // An endpoint with a user name or password before its host (settings written before such
  // addresses were refused) reads as one host and reaches another: it takes the default.
  if (!check_cleanup_endpoint_address(CleanupService::Ollama, result.ollama_endpoint)) {
    result.ollama_endpoint = default_ai_post_processing().ollama_endpoint;
  }
  if (!check_cleanup_endpoint_address(CleanupService::Azure, result.endpoint)) {
    result.endpoint = default_ai_post_processing().endpoint;
  }
  result.ollama_model = normalize_ollama_model(settings.ollama_model);
  result.elvar_cleanup_model = normalize_elvar_cleanup_model(settings.elvar_cleanup_model);
  // Only non-finite temperatures are replaced; a finite one is kept however large or negative.
  result.temperature = finite_or(settings.temperature, default_ai_post_processing().temperature);
  result.cleanup_level = normalize_cleanup_level(settings.cleanup_level);
  return result;
}

// Each field is carried over by hand, so a field added to the settings keeps its StoredAppSettings
// default, and the user's value is lost, until it gets a line here.
StoredAppSettings normalize_settings(const AppSettings& settings) {
  StoredAppSettings stored;
  stored.display_name = std::string(trim(settings.display_name));
  stored.hotkey = settings.hotkey;
  stored.transcription_engine = normalize_transcription_engine(settings.transcription_engine);
  stored.default_model_path = settings.default_model_path;
  stored.language = settings.language;
  stored.selected_microphone = settings.selected_microphone;
  stored.sounds_enabled = settings.sounds_enabled;
  stored.mute_system_sounds_during_dictation = settings.mute_system_sounds_during_dictation;
  stored.pause_media_during_dictation = settings.pause_media_during_dictation;
  stored.writing_styles = normalize_writing_styles(settings.writing_styles);
  stored.launch_at_startup = settings.launch_at_startup;
  stored.close_to_tray = settings.close_to_tray;
  stored.mascot_enabled = settings.mascot_enabled;
  stored.vad_threshold = clamp_vad_threshold(settings.vad_threshold);
  stored.hangover_ms = clamp_hangover_ms(settings.hangover_ms);
  stored.partial_interval_ms = clamp_partial_interval_ms(settings.partial_interval_ms);
  stored.history_limit = clamp_history_limit(settings.history_limit);
  stored.history_retention_days = clamp_retention_days(settings.history_retention_days);
  stored.history_enabled = settings.history_enabled;
  stored.history_capture_context = settings.history_capture_context;
  for (const auto& app : settings.history_excluded_apps) {
    std::string trimmed = std::string(trim(app));
    // Entries that are blank after trimming are dropped; the others keep their order, and
    // duplicates stay.
    if (!trimmed.empty()) stored.history_excluded_apps.push_back(std::move(trimmed));
  }
  stored.analytics_enabled = settings.analytics_enabled;
  for (const auto& entry : settings.user_dictionary) {
    stored.user_dictionary.push_back(stored_from_dictionary_entry(entry));
  }
  stored.phrases = settings.phrases;
  stored.recipes = settings.recipes;
  stored.recipes_enabled = settings.recipes_enabled;
  stored.recipe_picker_hotkey = settings.recipe_picker_hotkey;
  stored.whisper_accelerator = normalize_accelerator(settings.whisper_accelerator);
  stored.ort_accelerator = normalize_accelerator(settings.ort_accelerator);
  stored.whisper_gpu_device = normalize_whisper_gpu_device(settings.whisper_gpu_device);
  stored.ai_post_processing = normalize_ai_post_processing(settings.ai_post_processing);
  stored.overlay_appearance = settings.overlay_appearance;
  stored.overlay_always_visible = settings.overlay_always_visible;
  stored.overlay_position = settings.overlay_position;
  return stored;
}

}  // namespace torvel::settings
