#pragma once

// Follows whether some client holds the whole keyboard (a screen locker, an open menu, a window
// manager's key binding while its key is down) without ever grabbing it: a grab of our own would
// take the focus from the focused window for a moment, which closes its completion lists, menus
// and input-method pre-edit. The server tells every client that selects focus events on the
// focused window of each grab and ungrab (FocusOut and FocusIn with the modes NotifyGrab and
// NotifyUngrab, NotifyWhileGrabbed while the focus moves during one), and tells the root window
// of any grab the root takes or whose focus path crosses it. So the watch selects focus events
// on the root window and on whichever window has the focus, follows the focus as it moves, and
// reads the grab state from the mode of the latest focus event.

#include <X11/Xlib.h>

namespace torvel::platform::x11 {

class KeyboardGrabWatch {
 public:
  // Selects the focus events it needs on `display` (the caller's own connection, whose events
  // the caller hands to handle()). A grab that is already held when the watch starts shows in no
  // event, so it asks once by trying to take the keyboard itself.
  KeyboardGrabWatch(Display* display, Window root);

  // Takes a focus event of this connection; false for any other event.
  bool handle(const XEvent& event);

  // Whether another client holds the keyboard as of now: waits for the server to have sent every
  // focus event up to this moment and reads them first (they may still wait behind key events,
  // for example when the key being handled started a passive grab).
  bool grabbed_now();

 private:
  // Selects focus events on the window that has the focus now, and drops them on the one before.
  void follow_focus();

  Display* display_;
  Window root_;
  Window followed_ = None;
  bool grabbed_ = false;
};

}  // namespace torvel::platform::x11
