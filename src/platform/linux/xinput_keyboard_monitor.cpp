// The keyboard monitor over XInput2 raw key events: raw events reach every client that selects
// them on the root window whatever has the focus or a grab, and selecting them takes nothing
// away from other clients. Focus events on the same connection tell whether another client holds
// the keyboard. A key is named by the keysym its layout gives it; a key whose keysym has no
// virtual key (a Cyrillic letter) by its place, as the same key on a US keyboard.

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <vector>

#include "platform/keyboard_monitor.h"
#include "platform/linux/keyboard_grab_watch.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_key_positions.h"
#include "platform/virtual_keys.h"

namespace torvel::platform {
namespace {

constexpr const char* kInstallFailed = "Unable to install the XInput2 keyboard hook.";

class XInputKeyboardMonitor final : public KeyboardMonitor {
 public:
  XInputKeyboardMonitor(x11::XConnection connection, int opcode, int xkb_event_base, int stop_fd)
      : connection_(std::move(connection)),
        opcode_(opcode),
        xkb_event_base_(xkb_event_base),
        stop_fd_(stop_fd),
        grab_watch_(connection_.get(), connection_.root()) {
    learn_keyboard();
  }
  ~XInputKeyboardMonitor() override { close(stop_fd_); }

  void run(const std::function<void(const KeyboardKeyEvent&)>& on_key) override {
    Display* display = connection_.get();
    std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display), POLLIN, 0},
                              pollfd{stop_fd_, POLLIN, 0}};
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle_event(event, on_key);
        if (stop_requested()) return;
      }
      if (stop_requested()) return;
      int ready = poll(fds.data(), fds.size(), -1);
      if (ready < 0 && errno != EINTR) return;
      if (fds[0].revents & (POLLERR | POLLHUP)) return;  // the X server went away
      if (fds[1].revents & POLLIN) return;
    }
  }

  void stop() override {
    std::uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
  }

  // The state as of the event being handled. Raw events reach this thread after the server has
  // moved on, so asking the server (XQueryKeymap) while handling a quick Ctrl+Alt+R would already
  // see the modifiers released; instead the state starts from XQueryKeymap and follows the
  // modifier keys' own events in order.
  bool modifier_held(int generic_virtual_key) override {
    for (const auto& [keycode, generic] : modifier_keycodes_) {
      if (generic == generic_virtual_key && held_.contains(keycode)) return true;
    }
    return false;
  }

  bool keyboard_grabbed_elsewhere() override { return grab_watch_.grabbed_now(); }

 private:
  bool stop_requested() const {
    pollfd fd{stop_fd_, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
  }

  void handle_event(XEvent& event, const std::function<void(const KeyboardKeyEvent&)>& on_key) {
    if (grab_watch_.handle(event)) return;
    // A new keyboard or layout: its keys are learnt again.
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      learn_keyboard();
      return;
    }
    if (xkb_event_base_ >= 0 && event.type == xkb_event_base_) {
      auto& changed = reinterpret_cast<XkbEvent&>(event);
      if (changed.any.xkb_type == XkbNewKeyboardNotify || changed.any.xkb_type == XkbMapNotify) {
        XkbRefreshKeyboardMapping(&changed.map);
        learn_keyboard();
      }
      return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != opcode_) return;
    Display* display = connection_.get();
    if (!XGetEventData(display, &event.xcookie)) return;
    const int type = event.xcookie.evtype;
    if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      track_modifier(raw->detail, type == XI_RawKeyPress);
      if (auto virtual_key = virtual_key_of(raw->detail)) {
        on_key(KeyboardKeyEvent{*virtual_key, type == XI_RawKeyPress});
      }
    }
    XFreeEventData(display, &event.xcookie);
  }

  std::optional<int> virtual_key_of(int keycode) const {
    if (keycode < 0 || keycode > 255) return std::nullopt;
    const KeySym keysym =
        XkbKeycodeToKeysym(connection_.get(), static_cast<KeyCode>(keycode), 0, 0);
    if (keysym != NoSymbol) {
      if (auto virtual_key = virtual_key_for_keysym(static_cast<KeySymValue>(keysym))) {
        return virtual_key;
      }
    }
    return x11::virtual_key_at_key_position(positions_.position_of(static_cast<KeyCode>(keycode)));
  }

  void learn_keyboard() {
    positions_ = x11::KeyPositions::read(connection_.get());
    learn_modifier_keycodes();
  }

  void track_modifier(int keycode, bool down) {
    for (const auto& entry : modifier_keycodes_) {
      if (entry.first != keycode) continue;
      if (down) {
        held_.insert(keycode);
      } else {
        held_.erase(keycode);
      }
      return;
    }
  }

  // The keycodes whose keys are Shift, Ctrl or Alt on either side, and which of them are held now.
  void learn_modifier_keycodes() {
    modifier_keycodes_.clear();
    held_.clear();
    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(connection_.get(), &min_keycode, &max_keycode);
    for (int keycode = min_keycode; keycode <= max_keycode; ++keycode) {
      auto virtual_key = virtual_key_of(keycode);
      if (!virtual_key) continue;
      int generic = fold_modifier_virtual_key(*virtual_key);
      if (generic == vk::kShift || generic == vk::kControl || generic == vk::kMenu) {
        modifier_keycodes_.emplace_back(keycode, generic);
      }
    }
    char keys[32] = {};
    XQueryKeymap(connection_.get(), keys);
    for (const auto& entry : modifier_keycodes_) {
      if (keys[entry.first / 8] & (1 << (entry.first % 8))) held_.insert(entry.first);
    }
  }

  x11::XConnection connection_;
  int opcode_;
  int xkb_event_base_;  // -1 without XKB
  int stop_fd_;
  x11::KeyboardGrabWatch grab_watch_;
  std::vector<std::pair<int, int>> modifier_keycodes_;
  std::set<int> held_;
  x11::KeyPositions positions_;
};

}  // namespace

Result<std::unique_ptr<KeyboardMonitor>> open_xinput_keyboard_monitor() {
  if (!x11::x_display_configured()) return fail(kInstallFailed, ErrorKind::Unsupported);
  auto connection = x11::open_x_display();
  if (!connection) return fail(kInstallFailed, ErrorKind::Unsupported);
  Display* display = connection->get();
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error)) {
    return fail(kInstallFailed, ErrorKind::Unsupported);
  }
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success) {
    return fail(kInstallFailed, ErrorKind::Unsupported);
  }
  unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask_bits, XI_RawKeyPress);
  XISetMask(mask_bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof mask_bits), mask_bits};
  {
    x11::XErrorTrap trap(display);
    XISelectEvents(display, connection->root(), &mask, 1);
    if (trap.check()) return fail(kInstallFailed, ErrorKind::Unsupported);
  }
  // Notices of a new keyboard or layout (the core MappingNotify comes unasked).
  int xkb_opcode = 0;
  int xkb_event_base = -1;
  int xkb_error_base = 0;
  int xkb_major = XkbMajorVersion;
  int xkb_minor = XkbMinorVersion;
  if (XkbQueryExtension(display, &xkb_opcode, &xkb_event_base, &xkb_error_base, &xkb_major,
                        &xkb_minor)) {
    const unsigned int changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, changes, changes);
  } else {
    xkb_event_base = -1;
  }
  int stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) return fail(kInstallFailed);
  return std::unique_ptr<KeyboardMonitor>(std::make_unique<XInputKeyboardMonitor>(
      std::move(*connection), opcode, xkb_event_base, stop_fd));
}

}  // namespace torvel::platform
