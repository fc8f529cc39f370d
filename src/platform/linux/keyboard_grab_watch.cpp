#include "platform/linux/keyboard_grab_watch.h"

#include "platform/linux/x11_display.h"

namespace torvel::platform::x11 {
namespace {

bool is_focus_event(const XEvent& event) {
  return event.type == FocusIn || event.type == FocusOut;
}

Bool is_focus_event_predicate(Display*, XEvent* event, XPointer) {
  return is_focus_event(*event) ? True : False;
}

// The old way, kept for the one moment no event can tell: trying to take the keyboard. A grab
// that succeeds is given back at once; it is synchronous, so keys typed in between wait in the
// server and then reach the focused window.
bool try_keyboard_grab_fails(Display* display, Window root) {
  const int status = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeSync, CurrentTime);
  if (status == GrabSuccess) {
    XUngrabKeyboard(display, CurrentTime);
    XFlush(display);
    return false;
  }
  return status == AlreadyGrabbed || status == GrabFrozen;
}

}  // namespace

KeyboardGrabWatch::KeyboardGrabWatch(Display* display, Window root)
    : display_(display), root_(root) {
  XSelectInput(display_, root_, FocusChangeMask);
  follow_focus();
  // Selected first: a grab that starts after this question shows in the events that follow it.
  grabbed_ = try_keyboard_grab_fails(display_, root_);
}

bool KeyboardGrabWatch::handle(const XEvent& event) {
  if (!is_focus_event(event)) return false;
  switch (event.xfocus.mode) {
    case NotifyGrab:
    case NotifyWhileGrabbed:
      grabbed_ = true;
      break;
    case NotifyNormal:
    case NotifyUngrab:
      grabbed_ = false;
      break;
    default:
      break;
  }
  follow_focus();
  return true;
}

bool KeyboardGrabWatch::grabbed_now() {
  XSync(display_, False);
  XEvent event;
  while (XCheckIfEvent(display_, &event, is_focus_event_predicate, nullptr)) {
    handle(event);
  }
  return grabbed_;
}

void KeyboardGrabWatch::follow_focus() {
  Window focus = None;
  int revert_to = 0;
  XGetInputFocus(display_, &focus, &revert_to);
  // PointerRoot and None: the root window's own events tell of grabs then.
  if (focus == PointerRoot) focus = None;
  if (focus == root_) focus = None;
  if (focus == followed_) return;
  XErrorTrap trap(display_);  // either window may be gone already
  if (followed_ != None) XSelectInput(display_, followed_, NoEventMask);
  if (focus != None) XSelectInput(display_, focus, FocusChangeMask);
  (void)trap.check();
  followed_ = focus;
}

}  // namespace torvel::platform::x11
