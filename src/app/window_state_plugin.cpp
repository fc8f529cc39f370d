#include "app/window_state_plugin.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "app/app_config.h"
#include "app/window_state.h"
#include "core/file_io.h"
#include "core/log.h"

namespace torvel::app {
namespace {

bool is_remembered(std::string_view label) {
  return label != kOverlayWindowLabel && label != kMascotWindowLabel;
}

nlohmann::json read_state(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return nlohmann::json::object();
  if (auto json = parse_window_state(*text)) return std::move(*json);
  // The windows open at their own size; the file is written anew when the program ends.
  log_diagnostic_info(
      fmt::format("window state unreadable; windows open at their default size "
                  "path={}",
                  path.string()));
  return nlohmann::json::object();
}

void restore(shell::Window& window, const nlohmann::json& entry) {
  if (!entry.is_object()) return;
  auto number = [&](const char* key) -> std::optional<int> {
    if (!entry.contains(key) || !entry[key].is_number_integer()) return std::nullopt;
    return entry[key].get<int>();
  };
  const auto width = number("width");
  const auto height = number("height");
  const auto x = number("x");
  const auto y = number("y");
  if (width && height && *width > 0 && *height > 0) (void)window.set_size({*width, *height});
  if (x && y) (void)window.set_position({*x, *y});
  if (entry.contains("maximized") && entry["maximized"].is_boolean() &&
      entry["maximized"].get<bool>()) {
    (void)window.set_maximized(true);
  }
}

// The window's geometry as the file keeps it, or nothing when the window cannot tell.
std::optional<nlohmann::json> geometry_of(shell::Window& window) {
  auto maximized = window.is_maximized();
  auto size = window.inner_size();
  auto position = window.outer_position();
  if (!maximized || !size || !position) return std::nullopt;
  nlohmann::json geometry = {{"maximized", *maximized}};
  if (!*maximized) {  // a maximised window keeps the geometry it will return to
    geometry["width"] = size->width;
    geometry["height"] = size->height;
    geometry["x"] = position->x;
    geometry["y"] = position->y;
  }
  return geometry;
}

}  // namespace

shell::Plugin make_window_state_plugin(std::string identifier) {
  auto seen = std::make_shared<std::set<std::string>>();
  // The geometry of each window when it was last asked to close: where closing quits (no tray)
  // the window is gone by the exit, and a hidden one may no longer tell where it was.
  auto last_known = std::make_shared<std::map<std::string, nlohmann::json>>();
  shell::Plugin plugin;
  plugin.name = "window-state";
  plugin.on_window_created = [identifier, seen](shell::App&, shell::Window& window,
                                                const shell::WindowConfig&) {
    if (!is_remembered(window.label())) return;
    seen->insert(window.label());
    if (auto path = window_state_path(identifier)) {
      const auto state = read_state(*path);
      if (auto it = state.find(window.label()); it != state.end()) restore(window, *it);
    }
  };
  plugin.on_window_event = [seen, last_known](shell::App&, shell::Window& window,
                                              const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::CloseRequested || !seen->contains(window.label()))
      return;
    if (auto geometry = geometry_of(window)) (*last_known)[window.label()] = std::move(*geometry);
  };
  plugin.on_exit = [identifier, seen, last_known](shell::App& app) {
    auto path = window_state_path(identifier);
    if (!path || seen->empty()) return;
    auto state = read_state(*path);
    for (const auto& label : *seen) {
      // A window on screen tells where it is now; a closed or hidden one is where it was last.
      std::optional<nlohmann::json> geometry;
      shell::Window* window = app.window(label);
      const bool on_screen = window != nullptr && window->is_visible().value_or(false);
      if (on_screen) geometry = geometry_of(*window);
      if (!geometry) {
        if (auto known = last_known->find(label); known != last_known->end()) {
          geometry = known->second;
        } else if (window != nullptr) {
          geometry = geometry_of(*window);
        }
      }
      if (!geometry) continue;
      auto& entry = state[label];
      if (!entry.is_object()) entry = nlohmann::json::object();
      entry.update(*geometry);
    }
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    // Failing to remember the geometry is not worth stopping the exit for.
    (void)write_file_atomically(
        *path, state.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  };
  return plugin;
}

}  // namespace torvel::app
