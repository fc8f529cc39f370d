#pragma once

// Watches every key press and release of the desktop without taking any of them: the
// application in focus still receives each key. On X11 this is XInput2 raw key events on the
// root window of the monitor's own connection.

#include <functional>
#include <memory>

#include "core/result.h"

namespace torvel::platform {

// One key event, the key given as a Windows virtual-key code (side-specific for modifiers).
struct KeyboardKeyEvent {
  int virtual_key = 0;
  bool down = false;
};

class KeyboardMonitor {
 public:
  virtual ~KeyboardMonitor() = default;
  // Calls on_key for every key event until stop() is called; runs on the caller's thread.
  // Keys with no virtual-key code are not reported.
  virtual void run(const std::function<void(const KeyboardKeyEvent&)>& on_key) = 0;
  // Ends run() (or makes the next run() return at once). Any thread may call it.
  virtual void stop() = 0;
  // Whether a generic modifier (16 Shift, 17 Ctrl, 18 Alt) is held, either side, as of the event
  // being handled (called from on_key).
  virtual bool modifier_held(int generic_virtual_key) = 0;
  // Whether another program holds the whole keyboard right now, as a screen locker or an open
  // menu does: the keys then go to that program alone, so nothing may start on a hotkey.
  // Found without taking the keyboard, which would take the focus from the focused window for a
  // moment; waits for one round trip to the display server. Called from on_key.
  virtual bool keyboard_grabbed_elsewhere() = 0;
};

// Opens a connection of its own to the X display and selects raw key events on the root window.
// Fails with "Unable to install the XInput2 keyboard hook." when the display or XInput2 is
// missing.
Result<std::unique_ptr<KeyboardMonitor>> open_xinput_keyboard_monitor();

}  // namespace torvel::platform
