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
};

// The X11 implementation (EWMH, /proc). Fails when no X display can be opened.
Result<std::unique_ptr<WindowSystem>> make_x11_window_system();

}  // namespace torvel::platform
