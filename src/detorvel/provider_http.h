#pragma once

// What the HTTP clean-up providers share: the request time-out rule, the cut of reply bodies
// quoted in error sentences, reason phrases, and the status updates of a successful request.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "core/json/writer.h"
#include "core/result.h"
#include "detorvel/prompts.h"

namespace torvel::detorvel {

inline constexpr std::size_t kQuotedBodyChars = 1600;

// `timeout_ms` when it is 1 or more, else 30000.
std::uint64_t effective_timeout_ms(std::int32_t timeout_ms);

// A request with the whole-transfer time-out (connecting included) of `timeout_ms`.
HttpRequest timed_request(std::string method, std::string url, std::uint64_t timeout_ms);

// The first 1600 characters (never splitting one), with "..." when the text was longer.
std::string truncate_chars(std::string_view text);

// "Not Found" for 404; "Unknown" for a code without a standard reason phrase.
std::string_view http_reason_phrase(long status);

// "messages": the system prompt, then the user message, each as {"role":..,"content":..}.
void write_chat_messages(json::Writer& writer, const CleanupPrompt& prompt);

}  // namespace torvel::detorvel
