#pragma once

// The Azure OpenAI provider: one chat-completions request per clean-up. The key goes only in the
// api-key header, only over https (plain http only to a loopback address), never through a
// redirect; a stored key goes only to the saved endpoint.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "detorvel/prompts.h"
#include "settings/app_settings.h"

namespace torvel::detorvel {

// The refusal when the page names another endpoint than the saved one and types no key: a key
// Torvel already holds (stored, cached or from the environment variable) goes only to the saved
// endpoint, while a key typed on the page may go to the endpoint typed beside it.
inline constexpr std::string_view kKeyNotForThisEndpoint =
    "Type the API key on this page to test this endpoint, or save the endpoint first. A key "
    "Torvel already holds is only sent to the saved endpoint.";

// `saved_endpoint`: when the settings come from a page rather than from settings.json, the
// endpoint the user saved or confirmed; a key Torvel holds is then used only when the two
// endpoints are the same. Without it the settings are the saved ones, and nothing is sent while
// their endpoint waits for the user's confirmation.
Result<std::string> azure_chat(const CleanupPrompt& prompt,
                               const settings::AiPostProcessingSettings& settings,
                               const std::optional<std::string>& saved_endpoint = std::nullopt);

// "{endpoint}/openai/deployments/{deployment}/chat/completions?api-version={version}", the
// deployment and the version percent-encoded.
std::string azure_chat_url(std::string_view endpoint, std::string_view deployment,
                           std::string_view api_version);

std::string azure_chat_body(const CleanupPrompt& prompt,
                            const settings::AiPostProcessingSettings& settings);

std::string describe_azure_http_error(long status, std::string_view endpoint,
                                      std::string_view deployment, std::string_view api_version,
                                      std::string_view body);

}  // namespace torvel::detorvel
