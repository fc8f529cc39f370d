/*
 * Opens X connections and turns Xlib's asynchronous, process-wide error callback into errors that
 * a caller can check. Traps form a per-thread stack through `outer_`. The handler files an error
 * with the innermost trap for the same display, or logs it when there is none. Because Xlib
 * buffers requests, traps call XSync on entry, check and exit so that each error lands in the
 * right scope. The atom and window lookups at the end rely on such traps.
 */
#include "platform/linux/x11_display.h"

#include <X11/extensions/XRes.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "core/log.h"

namespace torvel::platform::x11 {
namespace {

// Head of this thread's trap chain. Traps must be destroyed in reverse order of creation, since
// each destructor puts back its own `outer_`.
thread_local XErrorTrap* current_trap = nullptr;

std::string describe_error(Display* display, const XErrorEvent& event) {
  char text[256] = {};
  XGetErrorText(display, event.error_code, text, sizeof text);
  return text;
}

}  // namespace

int handle_x_error(Display* display, XErrorEvent* event) {
  XErrorTrap* trap = current_trap;
  // With a trap on display A and a newer one on B, an error from A skips B's trap and reaches A's.
  while (trap != nullptr && trap->display_ != display)
    trap = trap->outer_;
  XErrorInfo info{event->error_code, event->request_code, event->minor_code, event->resourceid,
                  describe_error(display, *event)};
  if (trap != nullptr) {
    // Only the first error is kept; later ones in the same trap are dropped without a log line.
    if (!trap->first_) trap->first_ = std::move(info);
    return 0;
  }
  log_diagnostic_info(fmt::format("x error ignored code={} request={} minor={} text={}",
                                  info.error_code, info.request_code, info.minor_code, info.text));
  // Returning lets the program go on, whereas Xlib's default handler would exit the process.
  return 0;
}

void install_x_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Xlib wants this before its other calls, so it precedes the handler setup.
    XInitThreads();
    XSetErrorHandler(&handle_x_error);
  });
}

XConnection& XConnection::operator=(XConnection&& other) noexcept {
  if (this != &other) {
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = other.display_;
    other.display_ = nullptr;
  }
  return *this;
}

XConnection::~XConnection() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool x_display_configured() {
  const char* value = std::getenv("DISPLAY");
  return value != nullptr && *value != '\0';
}

std::unique_lock<std::mutex> lock_display_opening() {
  static std::mutex opening;
  return std::unique_lock(opening);
}

Result<XConnection> open_x_display(const char* name) {
  install_x_error_handler();
  Display* display = nullptr;
  {
    const auto lock = lock_display_opening();
    display = XOpenDisplay(name);
  }
  if (display == nullptr) {
    // A null name makes Xlib use DISPLAY, so the message reports that value.
    const char* shown = name != nullptr ? name : std::getenv("DISPLAY");
    return fail(fmt::format("Unable to open X display {}.",
                            shown != nullptr && *shown != '\0' ? shown : "(DISPLAY is not set)"),
                ErrorKind::Unsupported);
  }
  return XConnection(display);
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), outer_(current_trap) {
  install_x_error_handler();
  // Errors of requests sent before the trap belong to whoever sent them.
  XSync(display_, False);
  current_trap = this;
}

XErrorTrap::~XErrorTrap() {
  // Sync while this trap is still current, or late errors would go to the outer trap or the log.
  XSync(display_, False);
  current_trap = outer_;
}

// Does not clear `first_`, so repeated checks return the same error.
std::optional<XErrorInfo> XErrorTrap::check() {
  XSync(display_, False);
  return first_;
}

Result<void> XErrorTrap::check_result(std::string_view what) {
  if (auto error = check()) return fail(fmt::format("{} failed: {}", what, error->text));
  return {};
}

Atom intern_atom(Display* display, const char* name, bool only_if_exists) {
  return XInternAtom(display, name, only_if_exists ? True : False);
}

std::string atom_name(Display* display, Atom atom) {
  if (atom == None) return {};
  XErrorTrap trap(display);
  char* name = XGetAtomName(display, atom);
  if (name == nullptr) return {};
  std::string result(name);
  XFree(name);
  return result;
}

ClientIdentity window_client(Display* display, Window window) {
  ClientIdentity identity;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  // Client id queries need XRes 1.2: 1.1 is refused, 2.0 passes.
  if (window == None || !XResQueryExtension(display, &event_base, &error_base) ||
      !XResQueryVersion(display, &major, &minor) || (major == 1 && minor < 2) || major < 1) {
    return identity;
  }
  XErrorTrap trap(display);
  XResClientIdSpec spec{window, XRES_CLIENT_ID_XID_MASK | XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success || trap.check()) {
    if (values != nullptr) XResClientIdsDestroy(count, values);
    return identity;
  }
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_XID) {
      identity.client = values[i].spec.client;
    } else if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
      const pid_t pid = XResGetClientPid(&values[i]);
      if (pid > 0) identity.pid = static_cast<std::uint32_t>(pid);
    }
  }
  XResClientIdsDestroy(count, values);
  return identity;
}

}  // namespace torvel::platform::x11
