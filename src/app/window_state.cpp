/*
 * Locates the window-state file of one identifier, parses it under a nesting limit and deletes its
 * top-level "mascot" key. The cleanup reads the file, checks that it is UTF-8, passes the text to
 * the removal and writes the result back when a key was really removed. Parsing and removal work
 * on text alone and keep no state between calls.
 */
#include "app/window_state.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/file_io.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/user_dirs.h"

namespace torvel::app {
namespace {

constexpr int kMaxNesting = 128;

}  // namespace

// nlohmann keeps objects in a std::map: keys come out in ascending byte order. Its writer recurses
// once per level, so a file nested deeper than the limit is refused instead of ending the
// program when it is written back.
std::optional<nlohmann::json> parse_window_state(std::string_view text) {
  int depth = 0;
  bool too_deep = false;
  nlohmann::json::parser_callback_t limit = [&](int, nlohmann::json::parse_event_t event,
                                                nlohmann::json&) {
    if (event == nlohmann::json::parse_event_t::object_start ||
        event == nlohmann::json::parse_event_t::array_start) {
      // Counts the level just opened: 127 nested brackets pass, the 128th sets the flag.
      if (++depth >= kMaxNesting) too_deep = true;
    } else if (event == nlohmann::json::parse_event_t::object_end ||
               event == nlohmann::json::parse_event_t::array_end) {
      // Closing a level gives it back, so siblings do not add up: "[[],[]]" peaks at 2.
      --depth;
    }
    return !too_deep;
  };
  auto json = nlohmann::json::parse(text, limit, false);
  // The flag is tested on its own because the library takes false from the callback as "leave this
  // value out", not as a parse error. Malformed text arrives here as a discarded value, since
  // exceptions are turned off in the call.
  if (too_deep || json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

std::optional<std::filesystem::path> window_state_path(std::string_view identifier) {
  auto base = platform::user_config_base();
  if (!base) return std::nullopt;
  return *base / std::string(identifier) / std::string(kWindowStateFileName);
}

MascotRemoval remove_mascot_entry(std::string_view text) {
  // A byte-order mark is not JSON white space (the library would skip it silently).
  if (text.starts_with("\xEF\xBB\xBF")) return {MascotRemoval::Kind::InvalidJson, {}};
  auto json = parse_window_state(text);
  if (!json) return {MascotRemoval::Kind::InvalidJson, {}};
  // erase returns how many keys it removed, 0 or 1; a "mascot" key deeper in the file does not
  // count.
  if (json->erase("mascot") == 0) return {MascotRemoval::Kind::NoEntry, {}};
  return {MascotRemoval::Kind::Removed,
          json->dump(2, ' ', false, nlohmann::json::error_handler_t::strict) + "\n"};
}

void cleanup_window_state(std::string_view identifier) {
  const auto path = window_state_path(identifier);
  if (!path) {
    log_diagnostic_info("window state cleanup skipped: APPDATA is unavailable");
    return;
  }
  auto text = read_file(*path);
  // An unreadable file ends the cleanup without a log line. The UTF-8 check comes first because
  // the strict writer throws on invalid bytes.
  if (!text || !is_valid_utf8(*text)) return;

  MascotRemoval removal;
  try {
    removal = remove_mascot_entry(*text);
  } catch (const std::exception& error) {
    log_diagnostic_info(fmt::format("window state cleanup serialize failed path={} error={}",
                                    path->string(), error.what()));
    return;
  }
  switch (removal.kind) {
    case MascotRemoval::Kind::InvalidJson:
      log_diagnostic_info(
          fmt::format("window state cleanup skipped: invalid json path={}", path->string()));
      return;
    case MascotRemoval::Kind::NoEntry:
      return;
    case MascotRemoval::Kind::Removed:
      break;
  }
  if (auto written = write_file_atomically(*path, removal.text); !written) {
    log_diagnostic_info(fmt::format("window state cleanup write failed path={} error={}",
                                    path->string(), written.error().message));
    return;
  }
  log_diagnostic_info(
      fmt::format("window state cleanup removed mascot entry path={}", path->string()));
}

}  // namespace torvel::app
