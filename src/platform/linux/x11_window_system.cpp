// Windows through EWMH: _NET_ACTIVE_WINDOW, _NET_WM_PID, _NET_WM_NAME; without a window manager
// the input focus stands in for the active window. Every X error is trapped.

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <vector>

#include "platform/linux/x11_display.h"
#include "platform/window_system.h"

namespace torvel::platform {
namespace {

using x11::XConnection;
using x11::XErrorTrap;

// One property of a window as raw items; nothing when missing or on an X error.
struct PropertyData {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // 32-bit items as longs, as Xlib returns them
  unsigned long items = 0;
};

std::optional<PropertyData> read_property(Display* display, Window window, Atom property,
                                          Atom type) {
  XErrorTrap trap(display);
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &actual_type,
                                  &actual_format, &items, &remaining, &data);
  if (trap.check() || status != Success || actual_type == None) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  PropertyData result{actual_type, actual_format, {}, items};
  std::size_t unit =
      actual_format == 32 ? sizeof(long) : static_cast<std::size_t>(actual_format / 8);
  if (data != nullptr) {
    result.bytes.assign(data, data + items * unit);
    XFree(data);
  }
  return result;
}

std::optional<unsigned long> read_cardinal(Display* display, Window window, Atom property,
                                           Atom type) {
  auto data = read_property(display, window, property, type);
  if (!data || data->format != 32 || data->items == 0) return std::nullopt;
  return *reinterpret_cast<const unsigned long*>(data->bytes.data());
}

class X11WindowSystem final : public WindowSystem {
 public:
  explicit X11WindowSystem(XConnection connection) : x_(std::move(connection)) {
    Display* d = x_.get();
    net_active_window_ = x11::intern_atom(d, "_NET_ACTIVE_WINDOW");
    net_wm_pid_ = x11::intern_atom(d, "_NET_WM_PID");
    net_wm_name_ = x11::intern_atom(d, "_NET_WM_NAME");
    net_supported_ = x11::intern_atom(d, "_NET_SUPPORTED");
    utf8_string_ = x11::intern_atom(d, "UTF8_STRING");
  }

  WindowHandle active_window() override {
    std::lock_guard lock(mutex_);
    Display* d = x_.get();
    if (wm_supports(net_active_window_)) {
      if (auto active = read_cardinal(d, x_.root(), net_active_window_, XA_WINDOW)) {
        if (*active != None) return *active;
      }
    }
    // No window manager: the window that holds the input focus, climbed to the top level.
    XErrorTrap trap(d);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (trap.check() || focus == None || focus == PointerRoot || focus == x_.root()) return 0;
    return top_level(focus);
  }

  std::uint32_t window_process_id(WindowHandle window) override {
    if (window == 0) return 0;
    std::lock_guard lock(mutex_);
    auto pid = read_cardinal(x_.get(), window, net_wm_pid_, XA_CARDINAL);
    return pid ? static_cast<std::uint32_t>(*pid) : 0;
  }

  std::optional<std::string> window_title(WindowHandle window) override {
    if (window == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    Display* d = x_.get();
    if (auto name = read_property(d, window, net_wm_name_, utf8_string_);
        name && name->format == 8 && !name->bytes.empty()) {
      return std::string(name->bytes.begin(), name->bytes.end());
    }
    if (auto name = read_property(d, window, XA_WM_NAME, AnyPropertyType);
        name && name->format == 8 && !name->bytes.empty()) {
      return std::string(name->bytes.begin(), name->bytes.end());
    }
    return std::nullopt;
  }

  std::optional<std::string> process_image_path(std::uint32_t process_id) override {
    if (process_id == 0) return std::nullopt;
    std::array<char, 4096> buffer{};
    std::string link = "/proc/" + std::to_string(process_id) + "/exe";
    ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    // A replaced binary reads "/path (deleted)"; the path is still the image's name.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
  }

  bool window_exists(WindowHandle window) override {
    if (window == 0) return false;
    std::lock_guard lock(mutex_);
    XErrorTrap trap(x_.get());
    XWindowAttributes attributes{};
    Status status = XGetWindowAttributes(x_.get(), window, &attributes);
    return !trap.check() && status != 0;
  }

  bool activate_window(WindowHandle window) override {
    if (window == 0) return false;
    std::lock_guard lock(mutex_);
    Display* d = x_.get();
    XErrorTrap trap(d);
    if (wm_supports(net_active_window_)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = net_active_window_;
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // source: a pager, so the request is honoured
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, x_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
      XRaiseWindow(d, window);
      XSetInputFocus(d, window, RevertToParent, CurrentTime);
    }
    return !trap.check();
  }

  std::optional<WindowClass> window_class(WindowHandle window) override {
    if (window == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto data = read_property(x_.get(), window, XA_WM_CLASS, XA_STRING);
    if (!data || data->format != 8 || data->bytes.empty()) return std::nullopt;
    // Two NUL-terminated strings: the instance, then the class.
    const std::string raw(data->bytes.begin(), data->bytes.end());
    const std::size_t split = raw.find('\0');
    WindowClass result;
    result.instance = raw.substr(0, split);
    if (split != std::string::npos) {
      result.name = raw.substr(split + 1);
      if (auto end = result.name.find('\0'); end != std::string::npos) result.name.resize(end);
    }
    return result;
  }

  ClientIdentity window_client(WindowHandle window) override {
    std::lock_guard lock(mutex_);
    const auto identity = x11::window_client(x_.get(), window);
    return ClientIdentity{identity.client, identity.pid};
  }

 private:
  bool wm_supports(Atom atom) {
    auto supported = read_property(x_.get(), x_.root(), net_supported_, XA_ATOM);
    if (!supported || supported->format != 32) return false;
    const auto* atoms = reinterpret_cast<const unsigned long*>(supported->bytes.data());
    for (unsigned long i = 0; i < supported->items; ++i) {
      if (atoms[i] == atom) return true;
    }
    return false;
  }

  // The ancestor that is a direct child of the root window.
  WindowHandle top_level(Window window) {
    Display* d = x_.get();
    XErrorTrap trap(d);
    for (int depth = 0; depth < 64; ++depth) {
      Window root = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(d, window, &root, &parent, &children, &count) == 0) return window;
      if (children != nullptr) XFree(children);
      if (parent == None || parent == root) return window;
      window = parent;
    }
    return window;
  }

  std::mutex mutex_;
  XConnection x_;
  Atom net_active_window_ = None;
  Atom net_wm_pid_ = None;
  Atom net_wm_name_ = None;
  Atom net_supported_ = None;
  Atom utf8_string_ = None;
};

}  // namespace

Result<std::unique_ptr<WindowSystem>> make_x11_window_system() {
  auto connection = x11::open_x_display();
  if (!connection) return fail(connection.error());
  return std::unique_ptr<WindowSystem>(new X11WindowSystem(std::move(*connection)));
}

}  // namespace torvel::platform
