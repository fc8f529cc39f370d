// Global shortcuts over X11: a passive key grab on the root window for each combination, in the
// four variants of Caps Lock and Num Lock (a grab matches the modifier state exactly). A shortcut
// key is grabbed at the key the layout types it with (KeyZ is where a German keyboard has its Z),
// and, on a layout without it (a Russian one has no R), at its place on a US keyboard: the same
// key the keyboard hook names so, the one a hotkey recorded by pressing it means. It is grabbed
// again when the keyboard or its layout changes. The connection belongs to one thread; requests
// reach it through a queue and a wake-up descriptor.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/channel.h"
#include "core/log.h"
#include "core/thread.h"
#include "platform/global_shortcut.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_key_positions.h"

namespace torvel::platform {
namespace {

constexpr auto kAnswerTimeout = std::chrono::seconds(5);

// The virtual key of a shortcut key name (KeyA-KeyZ, Digit0-Digit9, F1-F12); nothing for a name
// the service does not know.
std::optional<int> virtual_key_for_key(const std::string& key) {
  if (key.size() == 4 && key.starts_with("Key") && key[3] >= 'A' && key[3] <= 'Z') return key[3];
  if (key.size() == 6 && key.starts_with("Digit") && key[5] >= '0' && key[5] <= '9') return key[5];
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int number = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 12) return 0x6F + number;
  }
  return std::nullopt;
}

// The keysym the key has on a US keyboard, for a keyboard whose keys carry no XKB names.
KeySym us_keysym_for_virtual_key(int virtual_key) {
  if (virtual_key >= 'A' && virtual_key <= 'Z') return XK_a + (virtual_key - 'A');
  if (virtual_key >= '0' && virtual_key <= '9') return XK_0 + (virtual_key - '0');
  if (virtual_key >= 0x70 && virtual_key <= 0x7B) return XK_F1 + (virtual_key - 0x70);
  return NoSymbol;
}

unsigned int modifier_mask(const Shortcut& shortcut) {
  return (shortcut.ctrl ? ControlMask : 0u) | (shortcut.shift ? ShiftMask : 0u) |
         (shortcut.alt ? Mod1Mask : 0u);
}

struct Grab {
  Shortcut shortcut;
  KeyCode keycode = 0;  // 0 while the keyboard has no key at that place
  unsigned int modifiers = 0;
  std::vector<unsigned int> variants;  // the lock modifiers grabbed with it
  bool held = false;  // pressed and not yet released (auto-repeat sends presses only)
};

struct Request {
  enum class Kind { Register, UnregisterAll } kind;
  Shortcut shortcut;
  std::shared_ptr<std::promise<Result<void>>> answer;
};

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit X11GlobalShortcuts(ShortcutHandler handler) : handler_(std::move(handler)) {}

  ~X11GlobalShortcuts() override {
    stopping_ = true;
    wake();
    if (thread_.joinable()) (void)thread_.join();
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  Result<void> start() {
    auto connection = x11::open_x_display();
    if (!connection) return fail(connection.error());
    connection_ = std::move(*connection);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return fail("Unable to create the shortcut wake-up descriptor.");
    // Held keys repeat as presses only, without the release in between.
    XkbSetDetectableAutoRepeat(connection_.get(), True, nullptr);
    // A new keyboard or layout: the grabs are placed again. (The core MappingNotify comes
    // unasked.)
    int opcode = 0;
    int error_base = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (XkbQueryExtension(connection_.get(), &opcode, &xkb_event_base_, &error_base, &major,
                          &minor)) {
      const unsigned int changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
      XkbSelectEvents(connection_.get(), XkbUseCoreKbd, changes, changes);
    } else {
      xkb_event_base_ = -1;
    }
    positions_ = x11::KeyPositions::read(connection_.get());
    XFlush(connection_.get());
    auto thread = spawn_named_thread("Torvel.Shell.GlobalShortcut", [this] { run(); });
    if (!thread) return fail(thread.error());
    thread_ = std::move(*thread);
    return {};
  }

  Result<void> register_shortcut(const Shortcut& shortcut) override {
    return ask(Request::Kind::Register, shortcut);
  }

  Result<void> unregister_all() override { return ask(Request::Kind::UnregisterAll, {}); }

 private:
  Result<void> ask(Request::Kind kind, const Shortcut& shortcut) {
    auto answer = std::make_shared<std::promise<Result<void>>>();
    auto outcome = answer->get_future();
    if (stopping_ || !requests_.send(Request{kind, shortcut, answer})) {
      return fail("The shortcut service has stopped.");
    }
    wake();
    if (outcome.wait_for(kAnswerTimeout) != std::future_status::ready) {
      return fail("The shortcut service did not answer.");
    }
    return outcome.get();
  }

  void wake() const {
    if (wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }

  void run() {
    Display* display = connection_.get();
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    bool keyboard_changed = false;
    while (!stopping_) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress || event.type == KeyRelease) {
          deliver(event.xkey);
        } else if (event.type == MappingNotify) {
          XRefreshKeyboardMapping(&event.xmapping);
          keyboard_changed = true;
        } else if (xkb_event_base_ >= 0 && event.type == xkb_event_base_) {
          const int kind = reinterpret_cast<const XkbAnyEvent&>(event).xkb_type;
          if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify) keyboard_changed = true;
        }
      }
      // Once the burst of notices of one change has been read.
      if (keyboard_changed) {
        keyboard_changed = false;
        place_grabs_again();
      }
      while (auto request = requests_.try_receive()) {
        request->answer->set_value(
            request->kind == Request::Kind::Register ? grab(request->shortcut) : ungrab_all());
      }
      // Sleeps until the server or a caller has something: events Xlib read meanwhile are
      // handled first, and requests and the stop come with a wake-up.
      if (XPending(display) > 0) continue;
      if (poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!read(wake_fd_, &count, sizeof count);
      }
    }
    (void)ungrab_all();
    requests_.close();
    while (auto request = requests_.try_receive()) {
      request->answer->set_value(fail("The shortcut service has stopped."));
    }
  }

  // The lock modifiers the grabs must tolerate: Caps Lock and whichever modifier Num Lock is on.
  std::vector<unsigned int> lock_variants() {
    unsigned int num_lock = 0;
    Display* display = connection_.get();
    const KeyCode num_code = XKeysymToKeycode(display, XK_Num_Lock);
    if (XModifierKeymap* map = XGetModifierMapping(display)) {
      for (int mod = 0; mod < 8; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
          if (num_code != 0 && map->modifiermap[mod * map->max_keypermod + k] == num_code) {
            num_lock = 1u << mod;
          }
        }
      }
      XFreeModifiermap(map);
    }
    std::vector<unsigned int> variants{0, LockMask};
    if (num_lock != 0) {
      variants.push_back(num_lock);
      variants.push_back(num_lock | LockMask);
    }
    return variants;
  }

  // The key code of the key the layout types the shortcut key with; else the one at its place;
  // else, on a keyboard without key names, whichever key has its US keysym.
  KeyCode keycode_for(const Shortcut& shortcut) const {
    const auto virtual_key = virtual_key_for_key(shortcut.key);
    if (!virtual_key) return 0;
    const KeySym keysym = us_keysym_for_virtual_key(*virtual_key);
    if (const KeyCode code = positions_.keycode_typing(keysym); code != 0) return code;
    if (const auto position = x11::key_position_of_virtual_key(*virtual_key)) {
      if (const KeyCode code = positions_.keycode_at(*position); code != 0) return code;
    }
    return keysym == NoSymbol ? 0 : XKeysymToKeycode(connection_.get(), keysym);
  }

  // Grabs the key in each lock variant; the X error when the server refused (nothing is then
  // left grabbed).
  std::optional<x11::XErrorInfo> grab_key(KeyCode keycode, unsigned int modifiers,
                                          const std::vector<unsigned int>& variants) {
    Display* display = connection_.get();
    std::optional<x11::XErrorInfo> refused;
    {
      x11::XErrorTrap trap(display);
      for (unsigned int variant : variants) {
        XGrabKey(display, keycode, modifiers | variant, connection_.root(), False, GrabModeAsync,
                 GrabModeAsync);
      }
      refused = trap.check();
    }
    if (refused) ungrab_key(keycode, modifiers, variants);
    return refused;
  }

  std::optional<x11::XErrorInfo> ungrab_key(KeyCode keycode, unsigned int modifiers,
                                            const std::vector<unsigned int>& variants) {
    if (keycode == 0) return std::nullopt;
    Display* display = connection_.get();
    x11::XErrorTrap trap(display);
    for (unsigned int variant : variants) {
      XUngrabKey(display, keycode, modifiers | variant, connection_.root());
    }
    return trap.check();
  }

  Result<void> grab(const Shortcut& shortcut) {
    const KeyCode keycode = keycode_for(shortcut);
    if (keycode == 0) {
      return fail(fmt::format("The key {} is not on this keyboard.", shortcut.key));
    }
    const unsigned int modifiers = modifier_mask(shortcut);
    auto variants = lock_variants();
    if (const auto refused = grab_key(keycode, modifiers, variants)) {
      if (refused->error_code == BadAccess) {
        return fail(
            fmt::format("{} is already registered by another program.", shortcut_text(shortcut)));
      }
      return fail(
          fmt::format("{} could not be registered: {}", shortcut_text(shortcut), refused->text));
    }
    grabs_.push_back(Grab{shortcut, keycode, modifiers, std::move(variants), false});
    return {};
  }

  // After the keyboard or its layout changed: each shortcut whose place now has another key
  // code, or whose lock modifiers moved, is grabbed anew.
  void place_grabs_again() {
    positions_ = x11::KeyPositions::read(connection_.get());
    const auto variants = lock_variants();
    for (auto& held : grabs_) {
      const KeyCode keycode = keycode_for(held.shortcut);
      if (keycode == held.keycode && variants == held.variants) continue;
      (void)ungrab_key(held.keycode, held.modifiers, held.variants);
      held.keycode = 0;
      held.held = false;
      held.variants = variants;
      if (keycode == 0) {
        log_diagnostic_info(fmt::format("global shortcut {} has no key on the new keyboard",
                                        shortcut_text(held.shortcut)));
        continue;
      }
      if (const auto refused = grab_key(keycode, held.modifiers, variants)) {
        log_diagnostic_info(fmt::format("global shortcut {} could not be grabbed again error={}",
                                        shortcut_text(held.shortcut), refused->text));
        continue;
      }
      held.keycode = keycode;
    }
  }

  Result<void> ungrab_all() {
    Display* display = connection_.get();
    x11::XErrorTrap trap(display);
    for (const auto& held : grabs_) {
      if (held.keycode == 0) continue;
      for (unsigned int variant : held.variants) {
        XUngrabKey(display, held.keycode, held.modifiers | variant, connection_.root());
      }
    }
    grabs_.clear();
    return trap.check_result("Releasing the global shortcuts");
  }

  void deliver(const XKeyEvent& event) {
    const unsigned int state = event.state & (ControlMask | ShiftMask | Mod1Mask);
    for (auto& held : grabs_) {
      if (held.keycode == 0 || held.keycode != event.keycode || held.modifiers != state) continue;
      const bool press = event.type == KeyPress;
      if (press && held.held) return;  // auto-repeat
      held.held = press;
      if (handler_)
        handler_(held.shortcut, press ? ShortcutState::Pressed : ShortcutState::Released);
      return;
    }
    // A release with the modifiers already let go still ends the press.
    if (event.type == KeyRelease) {
      for (auto& held : grabs_) {
        if (held.keycode == event.keycode && held.held) {
          held.held = false;
          if (handler_) handler_(held.shortcut, ShortcutState::Released);
        }
      }
    }
  }

  ShortcutHandler handler_;
  x11::XConnection connection_;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  Channel<Request> requests_;
  std::vector<Grab> grabs_;  // only the service thread touches these
  x11::KeyPositions positions_;
  int xkb_event_base_ = -1;
  NamedThread thread_;
};

}  // namespace

Result<std::unique_ptr<GlobalShortcuts>> make_x11_global_shortcuts(ShortcutHandler handler) {
  auto service = std::make_unique<X11GlobalShortcuts>(std::move(handler));
  if (auto started = service->start(); !started) return fail(started.error());
  return std::unique_ptr<GlobalShortcuts>(std::move(service));
}

}  // namespace torvel::platform
