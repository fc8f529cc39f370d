/*
 * Translates virtual-key codes to X keysyms and back, and builds the overlay's key text from the
 * codes. Letters, digits and function keys are converted by arithmetic, since they run without
 * gaps on both sides; other keys are looked up in one constant table by linear search. Row order
 * in that table matters, because a search ends at its first match. A code read from a keysym names
 * the side of a modifier, and fold_modifier_virtual_key takes that away again.
 */
#include "platform/virtual_keys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include <array>
#include <utility>

namespace torvel::platform {
namespace {

// One pairing in the table. Either column may repeat a value, so neither is a unique key.
struct NamedKey {
  int virtual_key;
  KeySymValue keysym;
};

// Keys outside the letter, digit and function-key ranges. The first row for a code is the keysym
// it maps to; later rows for the same code are other keysyms that read back as it.
constexpr auto kNamedKeys = std::to_array<NamedKey>({
    {vk::kBackspace, XK_BackSpace},
    {vk::kTab, XK_Tab},
    {vk::kTab, XK_ISO_Left_Tab},
    {vk::kReturn, XK_Return},
    {vk::kReturn, XK_KP_Enter},
    {vk::kShift, XK_Shift_L},
    {vk::kControl, XK_Control_L},
    {vk::kMenu, XK_Alt_L},
    {0x13, XK_Pause},
    {0x14, XK_Caps_Lock},
    {vk::kEscape, XK_Escape},
    {vk::kSpace, XK_space},
    {0x21, XK_Prior},
    {0x22, XK_Next},
    {0x23, XK_End},
    {0x24, XK_Home},
    {0x25, XK_Left},
    {0x26, XK_Up},
    {0x27, XK_Right},
    {0x28, XK_Down},
    {0x2C, XK_Print},
    {0x2D, XK_Insert},
    {0x2E, XK_Delete},
    {vk::kLeftWin, XK_Super_L},
    {vk::kRightWin, XK_Super_R},
    {0x5D, XK_Menu},
    {0x60, XK_KP_0},
    {0x61, XK_KP_1},
    {0x62, XK_KP_2},
    {0x63, XK_KP_3},
    {0x64, XK_KP_4},
    {0x65, XK_KP_5},
    {0x66, XK_KP_6},
    {0x67, XK_KP_7},
    {0x68, XK_KP_8},
    {0x69, XK_KP_9},
    {0x6A, XK_KP_Multiply},
    {0x6B, XK_KP_Add},
    {0x6C, XK_KP_Separator},
    {0x6D, XK_KP_Subtract},
    {0x6E, XK_KP_Decimal},
    {0x6F, XK_KP_Divide},
    {0x90, XK_Num_Lock},
    {0x91, XK_Scroll_Lock},
    {vk::kLeftShift, XK_Shift_L},
    {vk::kRightShift, XK_Shift_R},
    {vk::kLeftControl, XK_Control_L},
    {vk::kRightControl, XK_Control_R},
    {vk::kLeftMenu, XK_Alt_L},
    {vk::kLeftMenu, XK_Meta_L},
    {vk::kRightMenu, XK_Alt_R},
    {vk::kRightMenu, XK_Meta_R},
    {vk::kRightMenu, XK_ISO_Level3_Shift},  // AltGr
    {0xAD, XF86XK_AudioMute},
    {0xAE, XF86XK_AudioLowerVolume},
    {0xAF, XF86XK_AudioRaiseVolume},
    {0xB0, XF86XK_AudioNext},
    {0xB1, XF86XK_AudioPrev},
    {0xB2, XF86XK_AudioStop},
    {0xB3, XF86XK_AudioPlay},
    {0xBA, XK_semicolon},
    {0xBB, XK_equal},
    {0xBC, XK_comma},
    {0xBD, XK_minus},
    {0xBE, XK_period},
    {0xBF, XK_slash},
    {0xC0, XK_grave},
    {0xDB, XK_bracketleft},
    {0xDC, XK_backslash},
    {0xDD, XK_bracketright},
    {0xDE, XK_apostrophe},
    // Keypad keys with Num Lock off read as the keys Windows then reports.
    {0x24, XK_KP_Home},
    {0x25, XK_KP_Left},
    {0x26, XK_KP_Up},
    {0x27, XK_KP_Right},
    {0x28, XK_KP_Down},
    {0x21, XK_KP_Prior},
    {0x22, XK_KP_Next},
    {0x23, XK_KP_End},
    {0x2D, XK_KP_Insert},
    {0x2E, XK_KP_Delete},
    {0x0C, XK_KP_Begin},
});

}  // namespace

std::optional<KeySymValue> keysym_for_virtual_key(int virtual_key) {
  if (virtual_key >= 'A' && virtual_key <= 'Z') {
    // XK_a and not XK_A, because the result is the unshifted keysym: 0x43 ('C') gives XK_a + 2,
    // which is XK_c.
    return static_cast<KeySymValue>(XK_a + (virtual_key - 'A'));
  }
  if (virtual_key >= '0' && virtual_key <= '9') {
    return static_cast<KeySymValue>(XK_0 + (virtual_key - '0'));
  }
  if (virtual_key >= vk::kF1 && virtual_key <= vk::kF24) {
    return static_cast<KeySymValue>(XK_F1 + (virtual_key - vk::kF1));
  }
  // The first row wins, so 0x0D gives XK_Return and not XK_KP_Enter. The keypad navigation rows
  // stand at the end for the same reason: 0x24 must give XK_Home, not XK_KP_Home.
  for (const NamedKey& key : kNamedKeys) {
    if (key.virtual_key == virtual_key) return key.keysym;
  }
  return std::nullopt;
}

// Not an exact inverse of keysym_for_virtual_key: 0x10 goes to XK_Shift_L, which comes back as
// 0xA0. Folding the result gives 0x10 again.
std::optional<int> virtual_key_for_keysym(KeySymValue keysym) {
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<int>('A' + (keysym - XK_a));
  if (keysym >= XK_A && keysym <= XK_Z) return static_cast<int>('A' + (keysym - XK_A));
  if (keysym >= XK_0 && keysym <= XK_9) return static_cast<int>('0' + (keysym - XK_0));
  if (keysym >= XK_F1 && keysym <= XK_F24) return static_cast<int>(vk::kF1 + (keysym - XK_F1));
  // The generic modifier rows come first in the table; the keyboard reports side-specific codes.
  switch (keysym) {
    // Without these cases the search below would stop at the generic row and give 0x10 for
    // XK_Shift_L. The right-hand keysyms have a single row each and need no case.
    case XK_Shift_L:
      return vk::kLeftShift;
    case XK_Control_L:
      return vk::kLeftControl;
    case XK_Alt_L:
      return vk::kLeftMenu;
    default:
      break;
  }
  // Past the switch each keysym has one row, so order does not matter here. A new row that repeats
  // a keysym would be hidden by the earlier one.
  for (const NamedKey& key : kNamedKeys) {
    if (key.keysym == keysym) return key.virtual_key;
  }
  return std::nullopt;
}

// The side is lost for good: 0xA2 and 0xA3 both become 0x11.
int fold_modifier_virtual_key(int virtual_key) {
  switch (virtual_key) {
    case vk::kLeftShift:
    case vk::kRightShift:
      return vk::kShift;
    case vk::kLeftControl:
    case vk::kRightControl:
      return vk::kControl;
    case vk::kLeftMenu:
    case vk::kRightMenu:
      return vk::kMenu;
    default:
      return virtual_key;
  }
}

std::string overlay_key_name(int virtual_key) {
  // 0x6F is one below F1, so 0x70 gives "F1" and 0x7B gives "F12". F13 (0x7C) is outside the range
  // and ends up as "VK 7C".
  if (virtual_key >= 0x70 && virtual_key <= 0x7B) return fmt::format("F{}", virtual_key - 0x6F);
  if ((virtual_key >= '0' && virtual_key <= '9') || (virtual_key >= 'A' && virtual_key <= 'Z')) {
    // For digits and letters the code equals the ASCII character.
    return std::string(1, static_cast<char>(virtual_key));
  }
  switch (virtual_key) {
    case vk::kShift:
      return "Shift";
    case vk::kControl:
      return "Ctrl";
    case vk::kMenu:
      return "Alt";
    // The desktop's own name for the key with the Windows logo.
    case vk::kLeftWin:
    case vk::kRightWin:
      return "Super";
    default:
      // Side-specific modifiers land here too: 0xA0 reads "VK A0" unless it was folded first.
      return fmt::format("VK {:02X}", static_cast<unsigned>(virtual_key));
  }
}

// The key is compared with the generic modifier codes only, so a side-specific code has to be
// folded before the call.
std::string overlay_hotkey_text(bool ctrl, bool shift, bool alt, int virtual_key) {
  std::string text;
  auto add = [&text](std::string_view part) {
    if (!text.empty()) text += " + ";
    text += part;
  };
  // A modifier that is itself the key is named once: ctrl with 0x11 gives "Ctrl", not "Ctrl +
  // Ctrl".
  if (ctrl && virtual_key != vk::kControl) add("Ctrl");
  if (shift && virtual_key != vk::kShift) add("Shift");
  if (alt && virtual_key != vk::kMenu) add("Alt");
  add(overlay_key_name(virtual_key));
  return text;
}

}  // namespace torvel::platform
