#pragma once

// One language-model clean-up call: the configured provider gets the prompt, the reply passes the
// output checks, and the call is described for the dictation debug record.
//
// Callers:
//   dictation pipeline   run_detorvel_with_fallback (fallback_step.h)
//   recipes/instructions run_detorvel(..., CleanupFeature::Recipes) with their own prompt
//   benchmark            build_cleanup_prompt, generate_with_local_runtime

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "detorvel/elvar.h"
#include "detorvel/helper_client.h"
#include "detorvel/prompts.h"
#include "settings/app_settings.h"

namespace torvel::detorvel {

// One provider call as the dictation debug record shows it.
struct DictationDebugLlmCall {
  std::string provider;  // "azure", "ollama", "elvar", "local"
  std::optional<std::string> model;
  bool fallback = false;
  std::string app_type;  // "email", "messaging", "other"
  std::vector<std::string> selected_vocabulary;
  std::string system_prompt;
  std::string user_prompt;
  std::optional<std::string> raw_output;
  std::optional<std::string> sanitized_output;
  std::optional<std::string> error;
  bool operator==(const DictationDebugLlmCall&) const = default;
};

struct CleanupResult {
  std::string text;
  std::vector<DictationDebugLlmCall> llm_calls;
};

// Case ignored, not trimmed: "local", "azure", "ollama", "elvar" (also "el_var"); else "none".
std::string canonical_fallback_provider(std::string_view provider);

// One pass with the configured provider. `context` is the application type (or "general" for
// recipes); `input_text` is what the output checks compare the reply with.
Result<CleanupResult> run_detorvel(std::string_view context, std::string_view input_text,
                                   const settings::AiPostProcessingSettings& settings,
                                   CleanupPrompt prompt, CleanupFeature feature);

// Makes sure the helper runs the configured local model (an unknown model id is an error).
Result<void> ensure_local_runtime_loaded(const settings::AiPostProcessingSettings& settings);

// Loads the configured local model when needed and runs one generate request on its helper. A
// helper that fails (timed out, answered out of turn, ended) is dropped, so the next request
// starts a fresh one.
Result<std::string> generate_with_local_runtime(const CleanupPrompt& prompt,
                                                const settings::AiPostProcessingSettings& settings);

// One generate request to `helper`; the caller holds the engine lock.
Result<std::string> generate_with_helper(HelperProcess& helper, const CleanupPrompt& prompt,
                                         const settings::AiPostProcessingSettings& settings);

// The generate request for a prompt and the settings (time-out 30000 ms when not positive).
LlamaHelperRequest generate_request(const std::filesystem::path& model_path,
                                    const CleanupPrompt& prompt,
                                    const settings::AiPostProcessingSettings& settings);

// Turns a provider's reply into the result with its one call record.
Result<CleanupResult> finish_cleanup_call(std::string_view provider,
                                          std::optional<std::string> model,
                                          std::string_view context,
                                          std::vector<std::string> selected_vocabulary,
                                          const CleanupPrompt& prompt, std::string_view input_text,
                                          Result<std::string> reply);

}  // namespace torvel::detorvel
