#pragma once

// Key combinations held for the whole desktop: while registered, pressing one anywhere reaches
// this program (and only it). On X11 a passive grab on the root window holds each combination.

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace torvel::platform {

// `key` names the key the way the shortcut service does: "KeyA".."KeyZ", "Digit0".."Digit9",
// "F1".."F12".
struct Shortcut {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  std::string key;

  bool operator==(const Shortcut&) const = default;
};

// "Ctrl+Alt+KeyR".
std::string shortcut_text(const Shortcut& shortcut);

enum class ShortcutState { Pressed, Released };

// Called on the service's own thread for each press and release of a registered shortcut; it
// must return quickly.
using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails when the combination cannot be held, for example because another program holds it.
  virtual Result<void> register_shortcut(const Shortcut& shortcut) = 0;
  virtual Result<void> unregister_all() = 0;
};

// The X11 service, on its own connection and thread ("Torvel.Shell.GlobalShortcut"). Fails when
// the display cannot be opened.
Result<std::unique_ptr<GlobalShortcuts>> make_x11_global_shortcuts(ShortcutHandler handler);

}  // namespace torvel::platform
