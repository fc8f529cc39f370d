/*
 * Spells a shortcut with its modifiers in fixed order, so equal shortcuts give equal text.
 */
#include "platform/global_shortcut.h"

namespace torvel::platform {

std::string shortcut_text(const Shortcut& shortcut) {
  std::string text;
  if (shortcut.ctrl) text += "Ctrl+";
  if (shortcut.shift) text += "Shift+";
  if (shortcut.alt) text += "Alt+";
  return text + shortcut.key;
}

}  // namespace torvel::platform
