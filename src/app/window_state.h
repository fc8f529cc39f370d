#pragma once

// The window-state file ".window-state.json" in <config folder>/<identifier>: remembered window
// geometry by window label, and the start-up removal of the mascot's entry.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace torvel::app {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

// Nothing when no configuration folder can be found.
std::optional<std::filesystem::path> window_state_path(std::string_view identifier);

struct MascotRemoval {
  enum class Kind { InvalidJson, NoEntry, Removed };
  Kind kind = Kind::InvalidJson;
  std::string text;  // the rewritten file when Removed
};

// `text` as one JSON object, nested no deeper than the writer can take; nothing otherwise.
std::optional<nlohmann::json> parse_window_state(std::string_view text);

// Parses `text` as one JSON object and removes its top-level "mascot" key; the rest is written
// back with two-space indentation, keys in ascending byte order and a final line break.
MascotRemoval remove_mascot_entry(std::string_view text);

// Removes the "mascot" entry from the window-state file before any window exists, so the mascot
// never gets a remembered position. Never fails; a file without the entry is left untouched.
void cleanup_window_state(std::string_view identifier);

}  // namespace torvel::app
