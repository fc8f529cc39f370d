#pragma once

// The Ollama provider: one chat request per clean-up, every failure one sentence for the user.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "core/result.h"
#include "detorvel/prompts.h"
#include "settings/app_settings.h"

namespace torvel::detorvel {

// The model's reply exactly as received, or the sentence that explains the failure. The settings
// are the saved ones: nothing is sent while their endpoint waits for the user's confirmation.
Result<std::string> ollama_chat(const CleanupPrompt& prompt,
                                const settings::AiPostProcessingSettings& settings);
// The same request with the settings on the page, to the endpoint typed there: the connection
// test, which the user starts and which sends only a sample text.
Result<std::string> ollama_chat_from_page(const CleanupPrompt& prompt,
                                          const settings::AiPostProcessingSettings& settings);

// The request body: model, messages, stream false, options, keep_alive "10m" with keep-warm.
std::string ollama_chat_body(const CleanupPrompt& prompt,
                             const settings::AiPostProcessingSettings& settings);

// endpoint + "/api/" + path, or endpoint + "/" + path when it already ends with "/api".
std::string ollama_api_url(std::string_view endpoint, std::string_view path);

// The sentence for a request that got no HTTP response; the time-out is named only when the
// request ran out of it.
std::string describe_ollama_transport_error(std::string_view operation, std::string_view url,
                                            std::uint64_t timeout_ms, const HttpFailure& failure);
std::string describe_ollama_http_error(long status, std::string_view endpoint,
                                       std::string_view model, std::string_view body);

void mark_ollama_failed(std::string_view model, std::string_view message);

}  // namespace torvel::detorvel
