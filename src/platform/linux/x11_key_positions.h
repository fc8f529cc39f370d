#pragma once

// Keys by their place on the keyboard rather than by what the layout prints on them. A place is
// known by its XKB key name ("AD04" is where R sits on a US keyboard, "AE01" the 1 of the top
// row, "FK01" F1), which stays with the key whatever layout is loaded: with a Russian layout the
// key at AD04 types a Cyrillic letter, yet it is still the key a shortcut on R means.

#include <X11/Xlib.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace torvel::platform::x11 {

// The place of a letter (0x41-0x5A), a digit of the main keyboard (0x30-0x39) or a function key
// (F1-F24) on a US keyboard, from its virtual key; nothing for every other key.
std::optional<std::string_view> key_position_of_virtual_key(int virtual_key);

// The virtual key of such a place ("AD04" gives 0x52); nothing for other places.
std::optional<int> virtual_key_at_key_position(std::string_view position);

// The server's names of the keyboard's keys and what the layout's first group types with them
// (without Shift), as read at one moment: read again after the keyboard or its layout changed.
class KeyPositions {
 public:
  // Empty when the server has no XKB extension or no key names.
  static KeyPositions read(Display* display);

  // The key code at that place; 0 when no key has that name.
  KeyCode keycode_at(std::string_view position) const;
  // The name of the key with that code; empty when it has none.
  std::string_view position_of(KeyCode keycode) const;
  // The lowest key code whose key types that keysym in the first group without Shift; 0 when
  // none does.
  KeyCode keycode_typing(KeySym keysym) const;

 private:
  std::array<std::string, 256> names_;       // by key code
  std::array<KeySym, 256> first_keysyms_{};  // by key code; NoSymbol for none
};

}  // namespace torvel::platform::x11
