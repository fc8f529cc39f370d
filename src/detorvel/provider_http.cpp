/*
 * Shared pieces for talking to clean-up providers over HTTP: building a request with its
 * time-outs, shortening reply bodies, naming status codes and writing the chat messages. The
 * functions keep no state and do not call one another. effective_timeout_ms turns a configured
 * value into one fit for timed_request, which uses its number as it comes.
 */
#include "detorvel/provider_http.h"

#include <algorithm>

#include "core/text.h"

namespace torvel::detorvel {

std::uint64_t effective_timeout_ms(std::int32_t timeout_ms) {
  // The range is tested before the cast, as -1 turned straight into an unsigned 64-bit number
  // would be an enormous time-out; 0 and -1 both give 30000.
  return timeout_ms >= 1 ? static_cast<std::uint64_t>(timeout_ms) : 30000;
}

HttpRequest timed_request(std::string method, std::string url, std::uint64_t timeout_ms) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = std::chrono::milliseconds(timeout_ms);
  // The total time-out covers connecting too; no separate, shorter connect limit.
  request.connect_timeout = std::chrono::milliseconds(timeout_ms);
  return request;
}

std::string truncate_chars(std::string_view text) {
  std::size_t chars = 0;
  std::size_t pos = 0;
  while (pos < text.size() && chars < kQuotedBodyChars) {
    pos += decode_utf8(text, pos).length;
    ++chars;
  }
  // Characters are counted, not bytes: 1600 two-byte characters take 3200 bytes and come back
  // whole, because pos has then reached the end. One more character leaves pos short of the end,
  // and the "..." comes on top of the 1600.
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "...";
}

namespace {

struct ReasonPhrase {
  long status;
  std::string_view phrase;
};

// The registered reason phrases, in the wording HTTP libraries print them.
constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

// A linear search does for so small a table; 299, for one, isn't listed and gives "Unknown".
std::string_view http_reason_phrase(long status) {
  for (const auto& [code, phrase] : kReasonPhrases) {
    if (code == status) return phrase;
  }
  return "Unknown";
}

// Adds one member to an object the caller has already begun and must still end. The views in the
// pairs point into prompt, which has to live just for this call.
void write_chat_messages(json::Writer& writer, const CleanupPrompt& prompt) {
  writer.key("messages").begin_array();
  for (const auto& [role, content] :
       {std::pair<std::string_view, std::string_view>{"system", prompt.system_prompt},
        {"user", prompt.user_message}}) {
    writer.begin_object().key("role").string(role).key("content").string(content).end_object();
  }
  writer.end_array();
}

}  // namespace torvel::detorvel
