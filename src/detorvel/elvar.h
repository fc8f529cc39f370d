#pragma once

// The Elvar provider: one clean-up or recipe prompt sent to the product's web service.

#include <string>
#include <string_view>

#include "core/result.h"
#include "detorvel/prompts.h"
#include "settings/app_settings.h"

namespace torvel::detorvel {

enum class CleanupFeature { Detorvel, Recipes };

// "detorvel" or "recipes".
std::string_view feature_name(CleanupFeature feature);

// The trimmed cleaned text, or the sentence that explains the failure.
Result<std::string> elvar_cleanup(const CleanupPrompt& prompt,
                                  const settings::AiPostProcessingSettings& settings,
                                  CleanupFeature feature);

std::string elvar_cleanup_body(const CleanupPrompt& prompt, std::string_view model,
                               CleanupFeature feature);

}  // namespace torvel::detorvel
