#include "shell/bridge.h"

#include <nlohmann/json.hpp>

namespace torvel::shell {
namespace {

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<BridgeCall, BridgeParseError> parse_bridge_message(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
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
