#include "detorvel/provider_http.h"

#include <algorithm>

#include "core/text.h"

namespace torvel::detorvel {

std::uint64_t effective_timeout_ms(std::int32_t timeout_ms) {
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
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "...";
}

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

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
