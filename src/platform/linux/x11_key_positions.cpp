#include "platform/linux/x11_key_positions.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XKBstr.h>

#include <fmt/format.h>
#include <cstring>

namespace torvel::platform::x11 {
namespace {

struct Row {
  std::string_view prefix;  // "AD" for the row of Q, "AC" of A, "AB" of Z, "AE" of the digits
  std::string_view keys;    // the virtual keys of the row, from its first place on
};

// The US keyboard's rows of letters and digits.
constexpr Row kRows[] = {
    {"AE", "1234567890"}, {"AD", "QWERTYUIOP"}, {"AC", "ASDFGHJKL"}, {"AB", "ZXCVBNM"}};

constexpr int kF1 = 0x70;
constexpr int kF24 = 0x87;

// "AD04", "FK01": the places are numbered from 1 in two digits.
std::string place(std::string_view prefix, std::size_t number) {
  return fmt::format("{}{:02}", prefix, number);
}

}  // namespace

std::optional<std::string_view> key_position_of_virtual_key(int virtual_key) {
  // The names live for the whole program, so callers may keep the view.
  static const std::array<std::string, 256> names = [] {
    std::array<std::string, 256> made;
    for (const Row& row : kRows) {
      for (std::size_t i = 0; i < row.keys.size(); ++i)
        made[static_cast<unsigned char>(row.keys[i])] = place(row.prefix, i + 1);
    }
    for (int key = kF1; key <= kF24; ++key)
      made[key] = place("FK", static_cast<std::size_t>(key - kF1 + 1));
    return made;
  }();
  if (virtual_key < 0 || virtual_key >= static_cast<int>(names.size())) return std::nullopt;
  if (names[virtual_key].empty()) return std::nullopt;
  return names[virtual_key];
}

std::optional<int> virtual_key_at_key_position(std::string_view position) {
  for (int key = 0; key < 256; ++key) {
    if (key_position_of_virtual_key(key) == position) return key;
  }
  return std::nullopt;
}

KeyPositions KeyPositions::read(Display* display) {
  KeyPositions positions;
  XkbDescPtr keyboard = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd);
  if (keyboard == nullptr) return positions;
  for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
    if (XkbKeyNumGroups(keyboard, code) > 0 && XkbKeyGroupsWidth(keyboard, code) > 0)
      positions.first_keysyms_[code] = XkbKeySymEntry(keyboard, code, 0, 0);
  }
  if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names != nullptr &&
      keyboard->names->keys != nullptr) {
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
      const char* name = keyboard->names->keys[code].name;
      positions.names_[code] = std::string(name, strnlen(name, XkbKeyNameLength));
    }
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return positions;
}

KeyCode KeyPositions::keycode_at(std::string_view position) const {
  if (position.empty()) return 0;
  for (std::size_t code = 0; code < names_.size(); ++code) {
    if (names_[code] == position) return static_cast<KeyCode>(code);
  }
  return 0;
}

std::string_view KeyPositions::position_of(KeyCode keycode) const {
  return names_[keycode];
}

KeyCode KeyPositions::keycode_typing(KeySym keysym) const {
  if (keysym == NoSymbol) return 0;
  for (std::size_t code = 0; code < first_keysyms_.size(); ++code) {
    if (first_keysyms_[code] == keysym) return static_cast<KeyCode>(code);
  }
  return 0;
}

}  // namespace torvel::platform::x11
