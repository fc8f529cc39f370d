/*
 * Cleans a dictated text with the configured provider and, if that fails, tries once more on a
 * copy of the settings with only the provider swapped. Both passes go through the same function,
 * so each prepares the original text itself. A failed pass gives back just an error, so its call
 * record is rebuilt here from the same inputs and placed before the records of the second pass.
 */
#include "detorvel/fallback_step.h"

#include <fmt/format.h>

#include "core/text.h"
#include "settings/normalize.h"
#include "text_cleanup/spoken_times.h"

namespace torvel::detorvel {

std::string_view fallback_display_name(std::string_view provider) {
  if (provider == "azure") return "Azure OpenAI";
  if (provider == "ollama") return "Ollama";
  if (provider == "local") return "Local";
  if (provider == "elvar") return "Elvar";
  return "De-Torvel";
}

namespace {

// The text a pass sends: trimmed, spoken times written as clock times.
std::string pass_text(std::string_view text) {
  return text_cleanup::normalize_spoken_times(trim(text));
}

}  // namespace

Result<CleanupResult> run_detorvel_pass(std::string_view app_type, std::string_view text,
                                        const settings::AiPostProcessingSettings& settings) {
  const std::string normalized = pass_text(text);
  // Tested after trimming, so a text of blanks ends here as a success and never triggers the
  // fallback.
  if (normalized.empty()) return CleanupResult{};
  CleanupPrompt prompt = build_cleanup_prompt(app_type, normalized, settings.cleanup_level);
  return run_detorvel(app_type, normalized, settings, std::move(prompt), CleanupFeature::Detorvel);
}

Result<CleanupResult> run_detorvel_with_fallback(
    std::string_view app_type, std::string_view text,
    const settings::AiPostProcessingSettings& settings) {
  auto first = run_detorvel_pass(app_type, text, settings);
  if (first) return first;
  const std::string fallback = canonical_fallback_provider(settings.fallback_provider);
  const std::string primary = settings::normalize_cleanup_provider(settings.provider);
  // A second pass with the same provider would only repeat the failed call, so the first error
  // goes back as it is.
  if (fallback == "none" || fallback == primary) return first;

  // The record shows the prompt the failed pass built and sent: its text and its level.
  const CleanupPrompt failed_prompt =
      build_cleanup_prompt(app_type, pass_text(text), settings.cleanup_level);
  // Each provider keeps its model under a setting of its own; any name other than these three
  // falls to the local model id.
  std::string model = primary == "azure"    ? settings.deployment
                      : primary == "ollama" ? settings.ollama_model
                      : primary == "elvar"  ? settings.elvar_cleanup_model
                                            : settings.local_model_id;
  DictationDebugLlmCall failed{.provider = primary,
                               .model = std::move(model),
                               .fallback = false,
                               .app_type = std::string(app_type_name(app_type_for(app_type))),
                               .selected_vocabulary = {},
                               .system_prompt = failed_prompt.system_prompt,
                               .user_prompt = failed_prompt.user_message,
                               .raw_output = std::nullopt,
                               .sanitized_output = std::nullopt,
                               .error = first.error().message};

  settings::AiPostProcessingSettings fallback_settings = settings;
  fallback_settings.provider = fallback;
  auto second = run_detorvel_pass(app_type, text, fallback_settings);
  if (!second) {
    // If the first pass fails with "timed out" and Ollama then fails with "refused", the message
    // is "timed out; Ollama fallback failed: refused".
    return fail(fmt::format("{}; {} fallback failed: {}", first.error().message,
                            fallback_display_name(fallback), second.error().message));
  }
  CleanupResult result{.text = std::move(second->text), .llm_calls = {}};
  result.llm_calls.push_back(std::move(failed));
  for (auto& call : second->llm_calls) {
    // run_detorvel_pass cannot tell which of the two passes it serves, so the mark is set here.
    call.fallback = true;
    result.llm_calls.push_back(std::move(call));
  }
  return result;
}

}  // namespace torvel::detorvel
