#pragma once

// One X connection per thread, and a trap that turns X protocol errors into values. Xlib's
// default error handler ends the process; Torvel installs a handler once that records the error
// for the trap active on the calling thread and otherwise only logs it, so an X error is never
// fatal.
//
// A Display is not shared between threads: every thread that talks to the X server (the keyboard
// hook, the insertion worker, the global shortcut) opens its own XConnection.

#include <X11/Xlib.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel::platform::x11 {

// Owns an open Display and closes it on destruction.
class XConnection {
 public:
  XConnection() = default;
  explicit XConnection(Display* display) : display_(display) {}
  XConnection(XConnection&& other) noexcept : display_(other.display_) { other.display_ = nullptr; }
  XConnection& operator=(XConnection&& other) noexcept;
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  ~XConnection();

  Display* get() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }
  Window root() const { return DefaultRootWindow(display_); }

 private:
  Display* display_ = nullptr;
};

// Opens the display named by DISPLAY (or `name`). Installs the non-fatal error handler first.
// Fails with "Unable to open X display <name>." when there is no X server to talk to.
Result<XConnection> open_x_display(const char* name = nullptr);

// Held while a display is opened, by open_x_display and by whoever calls a library that opens
// one of its own: the authorisation lookup on the way (libXau's XauFileName) fills one buffer for
// the whole process, so two threads opening displays at once race on it.
std::unique_lock<std::mutex> lock_display_opening();

// True when DISPLAY is set and not empty (no connection is attempted).
bool x_display_configured();

// One X protocol error as the server reported it.
struct XErrorInfo {
  int error_code = 0;
  int request_code = 0;
  int minor_code = 0;
  unsigned long resource_id = 0;
  std::string text;  // Xlib's description, for example "BadWindow (invalid Window parameter)"
};

// Collects the X errors of `display` raised on this thread while alive. Traps nest; the innermost
// one gets the errors. check() flushes the requests sent so far (XSync) so their errors are in.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  ~XErrorTrap();

  // Syncs with the server, then returns the first error caught so far, if any.
  std::optional<XErrorInfo> check();
  // Syncs and fails with "<what> failed: <X error text>" when an error was caught.
  Result<void> check_result(std::string_view what);
  // The first error caught so far, without syncing.
  const std::optional<XErrorInfo>& first_error() const { return first_; }

 private:
  friend int handle_x_error(Display*, XErrorEvent*);
  Display* display_;
  XErrorTrap* outer_;
  std::optional<XErrorInfo> first_;
};

// Installs the process-wide non-fatal error handler (once; later calls do nothing).
void install_x_error_handler();

// The atom of `name`; None when only_if_exists is set and the server has no such atom.
Atom intern_atom(Display* display, const char* name, bool only_if_exists = false);

// The name of an atom, empty for None or an unknown atom.
std::string atom_name(Display* display, Atom atom);

// The X client that created a window (its resource base) and that client's process, as the
// X-Resource extension tells; zeros for what the server cannot tell.
struct ClientIdentity {
  unsigned long client = 0;
  std::uint32_t pid = 0;
};
ClientIdentity window_client(Display* display, Window window);

}  // namespace torvel::platform::x11
