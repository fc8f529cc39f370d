#pragma once

// Hotkeys are stored as Windows virtual-key codes (0x5B the left Super key, 16-18 the generic
// Shift, Ctrl and Alt, 160-165 their left and right forms). On X11 they are matched and grabbed
// by keysym; these tables translate both ways.

#include <cstdint>
#include <optional>
#include <string>

namespace torvel::platform {

// Windows virtual-key codes that the hotkey code names.
namespace vk {
inline constexpr int kBackspace = 0x08;
inline constexpr int kTab = 0x09;
inline constexpr int kReturn = 0x0D;
inline constexpr int kShift = 0x10;
inline constexpr int kControl = 0x11;
inline constexpr int kMenu = 0x12;  // Alt
inline constexpr int kEscape = 0x1B;
inline constexpr int kSpace = 0x20;
inline constexpr int kLeftWin = 0x5B;
inline constexpr int kRightWin = 0x5C;
inline constexpr int kF1 = 0x70;
inline constexpr int kF24 = 0x87;
inline constexpr int kLeftShift = 0xA0;
inline constexpr int kRightShift = 0xA1;
inline constexpr int kLeftControl = 0xA2;
inline constexpr int kRightControl = 0xA3;
inline constexpr int kLeftMenu = 0xA4;
inline constexpr int kRightMenu = 0xA5;
}  // namespace vk

// X keysyms are 29-bit values; kept as an integer here so callers need no X headers.
using KeySymValue = std::uint32_t;

// The keysym a virtual key stands for: the unshifted keysym of the key (lower-case letters, the
// digit itself, the left form for the generic modifiers 16-18). Nothing for a code without one.
std::optional<KeySymValue> keysym_for_virtual_key(int virtual_key);

// The virtual key of a keysym as the keyboard reports it: side-specific codes for modifier keys
// (Control_R gives 163), letters in either case give 0x41-0x5A, keypad keys their keypad codes.
// Nothing for keysyms Windows has no code for.
std::optional<int> virtual_key_for_keysym(KeySymValue keysym);

// Folds the side-specific modifier codes onto the generic ones (160/161 -> 16, 162/163 -> 17,
// 164/165 -> 18); every other code, the Windows keys included, is returned unchanged.
int fold_modifier_virtual_key(int virtual_key);

// The name the overlay shows for a key: "F1".."F12", "0".."9", "A".."Z", "Shift", "Ctrl", "Alt",
// "Super" (the key with the Windows logo), else "VK " and the code in upper-case hexadecimal with at least two digits ("VK 0D").
std::string overlay_key_name(int virtual_key);

// The overlay's hotkey text: "Ctrl", "Shift", "Alt" (each when set and not the key itself), then
// the key's name, joined by " + " ("Ctrl + Super").
std::string overlay_hotkey_text(bool ctrl, bool shift, bool alt, int virtual_key);

}  // namespace torvel::platform
