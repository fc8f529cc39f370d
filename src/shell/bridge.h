#pragma once

// The page side of the command bridge: the message a page posts, and the script that answers it
// or delivers an event. Pages post JSON.stringify({id, cmd, args}) to the "torvel" message
// handler; the back end calls window.__TORVEL__.resolve / reject / emit.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel::shell {

inline constexpr std::string_view kMessageHandlerName = "torvel";
inline constexpr std::string_view kScheme = "torvel";
inline constexpr std::string_view kOrigin = "torvel://app";

struct BridgeCall {
  std::string id_json;  // the call id as the page sent it (a JSON number or string)
  std::string command;
  std::string args_json;  // an object; {} when the page sent none
};

// Reads one posted message. A message with a readable id but a bad command or arguments comes
// back as an error together with that id, so the call can still be rejected.
struct BridgeParseError {
  std::optional<std::string> id_json;
  std::string message;
};
std::expected<BridgeCall, BridgeParseError> parse_bridge_message(std::string_view text);

// Script that settles call `id_json` with a JSON value or an error text.
std::string resolve_script(std::string_view id_json, std::string_view value_json);
std::string reject_script(std::string_view id_json, std::string_view error_text);
// Script that hands an event to the page's listeners.
std::string emit_script(std::string_view event, std::string_view payload_json);

// True for addresses of the program's own pages (torvel://app/...).
bool is_app_url(std::string_view url);

// The text a call of an unknown command is rejected with.
std::string unknown_command_text(std::string_view command);

}  // namespace torvel::shell
