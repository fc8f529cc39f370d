#pragma once

// The dictation pipeline's language-model step: one clean-up pass with the configured provider
// and, when it fails, one more with the configured fallback provider.

#include <string>
#include <string_view>

#include "core/result.h"
#include "detorvel/cleanup_pass.h"
#include "settings/app_settings.h"

namespace torvel::detorvel {

// Trims the text, normalises spoken times, and cleans it up with the configured provider (an
// empty text contacts no provider and gives an empty result with no records).
Result<CleanupResult> run_detorvel_pass(std::string_view app_type, std::string_view text,
                                        const settings::AiPostProcessingSettings& settings);

// The pipeline's entry point. On a failed first pass with a different fallback provider set, the
// failed call's record comes first and the fallback pass's records (fallback true) after it; when
// both fail the error is "{first}; {Fallback name} fallback failed: {second}".
Result<CleanupResult> run_detorvel_with_fallback(
    std::string_view app_type, std::string_view text,
    const settings::AiPostProcessingSettings& settings);

// "Azure OpenAI", "Ollama", "Local", "Elvar"; "De-Torvel" for anything else.
std::string_view fallback_display_name(std::string_view provider);

}  // namespace torvel::detorvel
