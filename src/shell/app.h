#pragma once

// The desktop framework as the program sees it: the application handle, its windows, events,
// tray and shared state. The GTK implementation lives in gtk/; tests use fake/.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/managed_state.h"
#include "shell/responder.h"

namespace torvel::platform {
class Notifier;
}

namespace torvel::shell {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

// A monitor's whole area, in the units of window positions.
struct Monitor {
  Position position;
  Size size;
  bool primary = false;
  // The part panels and docks leave free, in the same units; an empty size when unknown.
  Position work_position;
  Size work_size;
  // Physical pixels per unit.
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

struct WindowConfig {
  std::string label;
  std::string page = "index.html";  // path of the embedded page
  std::string title;
  Size size{800, 600};
  std::optional<Size> min_size;
  std::optional<Position> position;  // none: the window manager places it
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool visible = true;
  bool focused = true;
  bool skip_taskbar = false;
  // Left alone by the window manager (override-redirect): no frame, never focused, placed exactly
  // where the program puts it. An empty input shape then truly lets clicks through, which a
  // reparenting window manager's frame would otherwise catch.
  bool unmanaged = false;
  // Hidden by cutting it to nothing (no pixel drawn, no click taken) and moving it out of sight
  // instead of unmapping it: the window and its page's drawing live on between showings, so a
  // showing is a change of shape and place that the next frame shows. For unmanaged see-through
  // windows; hidden until first shown.
  bool stays_mapped = false;
  // For see-through windows: without a compositor, cut to the opaque pixels of each picture of
  // the page it shows, together with that picture, rather than to the outline the page reports.
  // For a page whose drawing changes by itself (an animation), whose outline would otherwise
  // reach the screen before or after the drawing it belongs to.
  bool cut_to_picture = false;
  std::string init_script;  // runs before the page's own scripts
  // Told of each page load: "started" or "finished", with the page's address.
  std::function<void(std::string_view event, std::string_view url)> on_page_load;
};

// A square RGBA image (the default window icon).
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> set_min_size(Size size) = 0;
  virtual Result<void> set_size(Size size) = 0;
  virtual Result<void> set_position(Position position) = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> set_maximized(bool maximized) = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<Size> inner_size() = 0;
  virtual Result<Position> outer_position() = 0;
  // Physical pixels per unit of size and position.
  virtual Result<double> scale_factor() { return fail("Not supported.", ErrorKind::Unsupported); }
  // The size with the window manager's frame, if any.
  virtual Result<Size> outer_size() { return inner_size(); }
  // Asks the window to close, as the user's close button does (the close handler may prevent it).
  virtual Result<void> close() = 0;
  // Starts moving the window with the mouse button that is held.
  virtual Result<void> start_dragging() = 0;
  // Click-through: while set, pointer input passes to the windows below (an empty input shape).
  virtual Result<void> set_ignore_cursor_events(bool ignore) = 0;
  // Puts the window above the others, without giving it the focus.
  virtual Result<void> raise_above() = 0;
  // The monitor the window is on.
  virtual Result<Monitor> current_monitor() = 0;
  // Creates what a hidden window needs on the display and lets its page draw once, out of sight,
  // so that its first showing costs no more than any later one. It counts as hidden meanwhile.
  virtual Result<void> realize() { return {}; }
  // Sends an event to this window's page only. `payload_json` is one JSON value.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
  WindowEventKind kind;
  // Set by a handler of CloseRequested to keep the window open.
  bool prevent_close = false;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayConfig {
  std::string tooltip;
  IconImage icon;
  std::vector<TrayMenuItem> items;
  std::function<void(const std::string& item_id)> on_menu_event;
};

class App {
 public:
  virtual ~App() = default;

  // A window by its label, or null. Valid on the main thread until the window is destroyed.
  virtual Window* window(std::string_view label) = 0;
  virtual Result<Window*> create_window(const WindowConfig& config) = 0;
  // Sends an event to every window's page.
  virtual void emit_all(const std::string& event, const std::string& payload_json) = 0;
  // Ends the event loop; the process then ends with `code` after the plugins' exit handling.
  virtual void request_exit(int code) = 0;
  // Runs `task` on the main thread: inline when already there, else queued.
  virtual void run_on_main(std::function<void()> task) = 0;
  virtual Result<void> create_tray(TrayConfig config) = 0;
  // Whether the desktop shows tray icons at this moment (a panel can come and go): without one,
  // the tray icon cannot lead back to a hidden window, nor out of the program.
  virtual bool tray_host_present() = 0;
  // Pops up a context menu over a window at a point of its page; a chosen item goes to the
  // application's menu-event handler.
  virtual Result<void> popup_menu(std::string_view window_label, std::vector<TrayMenuItem> items,
                                  Position at) = 0;
  // The default window icon of the configuration, if any.
  virtual const std::optional<IconImage>& default_window_icon() const = 0;
  virtual platform::Notifier& notifier() = 0;
  // The monitors of the display, in the units of window positions.
  virtual Result<std::vector<Monitor>> monitors() {
    return fail("Not supported.", ErrorKind::Unsupported);
  }
  // Where the mouse pointer is, in the units of window positions.
  virtual Result<Position> cursor_position() {
    return fail("Not supported.", ErrorKind::Unsupported);
  }

  ManagedState& state() { return state_; }

 private:
  ManagedState state_;
};

// One call of a command from a page.
struct Invocation {
  std::string command;
  std::string args_json;
  std::string window_label;
  Responder responder;
};

// The handlers the program installs.
using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
using MenuEventHandler = std::function<void(App&, const std::string& item_id)>;
// Returns whether the command is known. A known command is answered through the responder (now
// or later); an unknown one is left untouched and the framework rejects it.
using InvokeHandler = std::function<bool(App&, Invocation&)>;

}  // namespace torvel::shell
