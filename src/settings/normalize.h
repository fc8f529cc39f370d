#pragma once

// Normalisers: any text becomes one canonical value of its set, falling back to a default instead
// of failing. Trimming removes Unicode white space; case folding is ASCII only; matching is
// whole-text.

#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "settings/stored_settings.h"

namespace torvel::settings {

// Trimmed, folded, "_" to "-": "casual", "very-casual" (also "verycasual"); else "formal".
std::string normalize_writing_style(std::string_view style);
WritingStyles normalize_writing_styles(const WritingStyles& styles);

// Trimmed, folded: "cpu", "gpu", "cuda", "rocm", "xnnpack", "directml", "coreml", "webgpu",
// "tensorrt" and their aliases; else "auto".
std::string normalize_accelerator(std::string_view accelerator);

// Case ignored, not trimmed: "parakeet", "elvar" (also "el_var"); else "whisper".
std::string normalize_transcription_engine(std::string_view engine);

// Case ignored, not trimmed: "local", "ollama", "elvar" (also "el_var"); else "azure".
std::string normalize_cleanup_provider(std::string_view provider);

// Case ignored, not trimmed: "local", "azure", "ollama", "elvar" (also "el_var"); else "none".
std::string normalize_fallback_provider(std::string_view provider);

// Case ignored, not trimmed: each id of the local model catalogue (the llama id also as
// "llama3.2:3b"); else the gemma id.
std::string normalize_local_model_id(std::string_view model_id);

// Trimmed, then every trailing "/" removed. May be empty.
std::string trim_endpoint(std::string_view endpoint);

// Trimmed; "gemma3:4b" when nothing is left.
std::string normalize_ollama_model(std::string_view model);

// Trimmed, folded: "best" or "fast"; else "fast".
std::string normalize_elvar_cleanup_model(std::string_view model);

// Case ignored, not trimmed: "polished"; else "minimal".
std::string normalize_cleanup_level(std::string_view level);

// Every negative device index becomes -1.
std::int32_t normalize_whisper_gpu_device(std::int32_t device);

// A float that is not finite (for example a value beyond the 32-bit range read as infinity) has no
// JSON form that reads back, so it takes the default instead.
float finite_or(float value, float fallback);

// The ranges of the settings window's number fields. A saved number outside its range is held to
// the nearer end, so a hand-edited or scripted save cannot store what the window never offers (a
// history limit of 0, a negative delay). A threshold that is not a number takes its default.
inline constexpr std::uint64_t kHistoryLimitMin = 1;
inline constexpr std::uint64_t kHistoryLimitMax = 100'000;
inline constexpr std::int32_t kRetentionDaysMax = 36'500;
inline constexpr std::int32_t kHangoverMsMax = 1'500;
inline constexpr std::int32_t kPartialIntervalMsMax = 2'000;

std::uint64_t clamp_history_limit(std::uint64_t limit);
std::int32_t clamp_retention_days(std::int32_t days);
float clamp_vad_threshold(float threshold);
std::int32_t clamp_hangover_ms(std::int32_t ms);
std::int32_t clamp_partial_interval_ms(std::int32_t ms);
// All of the above, in place.
void clamp_setting_numbers(AppSettings& settings);

// An endpoint with a user name or password before its host takes the default.
AiPostProcessingSettings normalize_ai_post_processing(const AiPostProcessingSettings& settings);

// The stored form of the settings with every value canonical; the lists are converted but not
// filtered. The save path writes this record (with the lists emptied) to settings.json.
StoredAppSettings normalize_settings(const AppSettings& settings);

}  // namespace torvel::settings
