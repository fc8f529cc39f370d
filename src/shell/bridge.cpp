/*
 * Turns the text a page posts into a checked call, and builds the JavaScript that carries answers
 * and events back. parse_bridge_message keeps the call id as JSON text, which resolve_script and
 * reject_script paste back unchanged, so the page can match an answer to its call. The functions
 * share no state and run no script themselves.
 */
#include "shell/bridge.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/messages.h"

namespace torvel::shell {
namespace {

// Containers nested as deep as the strict JSON reader allows for the arguments; anything deeper
// is left out while parsing (which does not recurse) and the call is refused, so nothing
// recursive (writing the arguments back out, reading them into a command's types) ever meets it.
constexpr int kMaxNestingDepth = json::messages::kRecursionLimit - 1;

// Quotes and escapes the text so that it can stand as one string argument in a script. Bytes that
// are not UTF-8 become replacement characters instead of making dump throw.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<BridgeCall, BridgeParseError> parse_bridge_message(std::string_view text) {
  bool too_deep = false;
  const auto json = nlohmann::json::parse(
      text,
      [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        // The message object itself is reported at depth 0 and args at depth 1, so a container's
        // depth is its nesting level counted from args.
        if (opens && depth > kMaxNestingDepth) {
          too_deep = true;
          return false;
        }
        return true;
      },
      false);
  // Malformed JSON ends here too: with exceptions off, the parser returns a discarded value, which
  // is no object.
  if (!json.is_object()) return std::unexpected(BridgeParseError{std::nullopt, "not an object"});
  const auto id = json.find("id");
  if (id == json.end() || !(id->is_number_integer() || id->is_string())) {
    return std::unexpected(BridgeParseError{std::nullopt, "missing call id"});
  }
  BridgeCall call;
  call.id_json = id->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto cmd = json.find("cmd");
  if (cmd == json.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::unexpected(BridgeParseError{call.id_json, "invalid command name"});
  }
  call.command = cmd->get<std::string>();
  // Checked only once the id and the command are known, so that the refusal can carry both.
  if (too_deep) {
    return std::unexpected(BridgeParseError{
        call.id_json, fmt::format("invalid args for command {}: nested deeper than {} levels",
                                  call.command, kMaxNestingDepth)});
  }
  const auto args = json.find("args");
  if (args == json.end() || args->is_null()) {
    call.args_json = "{}";
  } else if (args->is_object()) {
    call.args_json = args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    return std::unexpected(
        BridgeParseError{call.id_json, "invalid args for command " + call.command});
  }
  return call;
}

std::string resolve_script(std::string_view id_json, std::string_view value_json) {
  // Both arguments go in as code and must already be JSON: id 7 with value {"a":1} ends in
  // resolve(7,{"a":1}). The leading test makes the script do nothing where the page has no bridge
  // object.
  return "window.__TORVEL__&&window.__TORVEL__.resolve(" + std::string(id_json) + "," +
         std::string(value_json) + ");";
}

std::string reject_script(std::string_view id_json, std::string_view error_text) {
  return "window.__TORVEL__&&window.__TORVEL__.reject(" + std::string(id_json) + "," +
         json_string(error_text) + ");";
}

std::string emit_script(std::string_view event, std::string_view payload_json) {
  return "window.__TORVEL__&&window.__TORVEL__.emit(" + json_string(event) + "," +
         std::string(payload_json) + ");";
}

bool is_app_url(std::string_view url) {
  constexpr std::string_view prefix = "torvel://app/";
  return url.starts_with(prefix) || url == kOrigin;
}

std::string unknown_command_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

}  // namespace torvel::shell
