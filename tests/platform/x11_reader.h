#pragma once

// Another program reading Torvel's clipboard, for the clipboard's tests. Include it after
// GoogleTest: Xlib's macros (None, Bool) clash with its names.

#include <X11/Xatom.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_display.h"

namespace torvel::platform {

// Another program reading the clipboard through a connection of its own; an ask it gets no
// answer to within `limit` gives nothing.
class Reader {
 public:
  explicit Reader(std::chrono::milliseconds limit = std::chrono::seconds(3)) : limit_(limit) {}

  bool open() {
    auto opened = x11::open_x_display();
    if (!opened) return false;
    connection_ = std::move(*opened);
    window_ = XCreateSimpleWindow(connection_.get(), connection_.root(), 0, 0, 1, 1, 0, 0, 0);
    return true;
  }

  // What the owner gives for `target` now; nothing when it refuses or there is no owner.
  // `stamp` is the server time the ask carries.
  std::optional<std::string> ask(const std::string& target, Time stamp = CurrentTime) {
    Display* d = connection_.get();
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom wanted = XInternAtom(d, target.c_str(), False);
    const Atom property = XInternAtom(d, "READER_TEST_PROPERTY", False);
    XConvertSelection(d, clipboard, wanted, property, window_, stamp);
    XFlush(d);
    const auto until = std::chrono::steady_clock::now() + limit_;
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != SelectionNotify || event.xselection.target != wanted) continue;
        if (event.xselection.property == None) return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                           &items, &remaining, &data);
        // Xlib hands 32-bit items over as longs.
        const std::size_t item_size = format == 32 ? sizeof(long) : format / 8;
        std::string bytes(reinterpret_cast<const char*>(data),
                          data != nullptr ? items * item_size : 0);
        if (data != nullptr) XFree(data);
        return bytes;
      }
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, 10);
    }
    return std::nullopt;
  }

  // The server's time now, from the change of a property of the reader's own.
  Time server_time() {
    Display* d = connection_.get();
    const Atom stamp = XInternAtom(d, "READER_TEST_STAMP", False);
    XSelectInput(d, window_, PropertyChangeMask);
    XChangeProperty(d, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    do {
      XWindowEvent(d, window_, PropertyChangeMask, &event);
    } while (event.xproperty.atom != stamp);
    return event.xproperty.time;
  }

  // The formats the owner lists, in its order, without the ones the protocol itself answers.
  std::vector<std::string> formats() {
    std::vector<std::string> names;
    const auto listed = ask("TARGETS");
    if (!listed) return names;
    for (std::size_t at = 0; at + sizeof(long) <= listed->size(); at += sizeof(long)) {
      long atom = 0;
      std::memcpy(&atom, listed->data() + at, sizeof atom);
      char* name = XGetAtomName(connection_.get(), static_cast<Atom>(atom));
      if (name == nullptr) continue;
      const std::string text = name;
      XFree(name);
      if (text != "TARGETS" && text != "TIMESTAMP" && text != "MULTIPLE") names.push_back(text);
    }
    return names;
  }

 private:
  std::chrono::milliseconds limit_;
  x11::XConnection connection_;
  Window window_ = 0;
};

}  // namespace torvel::platform
