#pragma once

// The desktop's windows as insertion sees them: which top-level window is in front, whose it is,
// what it is called, whether it still exists, and bringing it to the front.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace torvel::platform {

// A top-level window (an X window id); 0 means none.
using WindowHandle = std::uint64_t;

struct WindowClass {
  std::string instance;
  std::string name;

  bool operator==(const WindowClass&) const = default;
};

// Who made a window, or who asked for the clipboard: the X client (its resource base) and its
// process. Requests count as the target's own when either matches.
struct ClientIdentity {
  std::uint64_t client = 0;
  std::uint32_t pid = 0;

  bool known() const { return client != 0 || pid != 0; }
  bool same_as(const ClientIdentity& other) const {
    return (client != 0 && client == other.client) || (pid != 0 && pid == other.pid);
  }
  bool operator==(const ClientIdentity&) const = default;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // The top-level window that has the keyboard focus; 0 when none.
  virtual WindowHandle active_window() = 0;
  // The process id that owns the window; 0 when unknown.
  virtual std::uint32_t window_process_id(WindowHandle window) = 0;
  // The window's title as the window states it (not trimmed); nothing when it has none.
  virtual std::optional<std::string> window_title(WindowHandle window) = 0;
  // The absolute path of the process image; nothing when it cannot be read.
  virtual std::optional<std::string> process_image_path(std::uint32_t process_id) = 0;
  virtual bool window_exists(WindowHandle window) = 0;
  // Asks for the window to become the active one; false when the request itself failed.
  virtual bool activate_window(WindowHandle window) = 0;
  // The window's class (WM_CLASS: instance and class name, "xterm" and "XTerm"); nothing when
  // it states none.
  virtual std::optional<WindowClass> window_class(WindowHandle) { return std::nullopt; }
  // The X client that created the window and that client's process; zeros when unknown.
  virtual ClientIdentity window_client(WindowHandle) { return {}; }
};

// The X11 implementation (EWMH, /proc). Fails when no X display can be opened.
Result<std::unique_ptr<WindowSystem>> make_x11_window_system();

}  // namespace torvel::platform
