/*
 * Pins down how stored numeric key codes translate to X keysyms and back, and how they are shown
 * as text. The two directions are not exact inverses: several keysyms share a code, and the
 * generic modifier codes return as left-hand ones. Folding the side-specific modifiers to their
 * generic code makes the two directions comparable, which the round-trip test relies on.
 */
#include "platform/virtual_keys.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace torvel::platform {
namespace {

// Generic modifiers (16, 17, 18) give the left-hand keysym, the same as 160, 162 and 164. Letters
// give the lower-case keysym.
TEST(VirtualKeys, StoredCodesMapToKeysyms) {
  struct Case {
    int virtual_key;
    KeySymValue keysym;
  };
  const Case cases[] = {
      {0x5B, XK_Super_L},   {0x5C, XK_Super_R},    {16, XK_Shift_L},  {17, XK_Control_L},
      {18, XK_Alt_L},       {160, XK_Shift_L},     {161, XK_Shift_R}, {162, XK_Control_L},
      {163, XK_Control_R},  {164, XK_Alt_L},       {165, XK_Alt_R},   {'A', XK_a},
      {'R', XK_r},          {'Z', XK_z},           {'0', XK_0},       {'9', XK_9},
      {0x70, XK_F1},        {0x7B, XK_F12},        {0x87, XK_F24},    {0x20, XK_space},
      {0x0D, XK_Return},    {0x1B, XK_Escape},     {0x2E, XK_Delete}, {0x61, XK_KP_1},
      {0xBA, XK_semicolon}, {0xDE, XK_apostrophe},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keysym_for_virtual_key(c.virtual_key), c.keysym) << c.virtual_key;
  }
  // 0x88 lies just past F24 at 0x87, and -1 and 1000 lie outside a byte; each must give nullopt
  // instead of reading beyond a table.
  for (int unknown : {0, -1, 0x07, 0x88, 0xFF, 1000}) {
    EXPECT_EQ(keysym_for_virtual_key(unknown), std::nullopt) << unknown;
  }
}

// Several keysyms may share one code: XK_a and XK_A both give 'A', and Meta_L counts as left Alt.
// The keypad key depends on its keysym, 0x67 for the digit 7 but 0x24 for Home.
TEST(VirtualKeys, KeyboardKeysymsReadBackAsSideSpecificCodes) {
  struct Case {
    KeySymValue keysym;
    int virtual_key;
  };
  const Case cases[] = {
      {XK_Control_L, 162}, {XK_Control_R, 163}, {XK_Shift_L, 160}, {XK_Shift_R, 161},
      {XK_Alt_L, 164},     {XK_Alt_R, 165},     {XK_Meta_L, 164},  {XK_ISO_Level3_Shift, 165},
      {XK_Super_L, 0x5B},  {XK_Super_R, 0x5C},  {XK_a, 'A'},       {XK_A, 'A'},
      {XK_z, 'Z'},         {XK_5, '5'},         {XK_F5, 0x74},     {XK_F24, 0x87},
      {XK_KP_Enter, 0x0D}, {XK_KP_Home, 0x24},  {XK_KP_7, 0x67},   {XK_ISO_Left_Tab, 0x09},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(virtual_key_for_keysym(c.keysym), c.virtual_key) << std::hex << c.keysym;
  }
  EXPECT_EQ(virtual_key_for_keysym(XK_odiaeresis), std::nullopt);
  EXPECT_EQ(virtual_key_for_keysym(0), std::nullopt);
}

// For example, 17 becomes XK_Control_L, which reads back as 162; both fold to 17. Codes without a
// keysym are skipped, but a mapped one must have a way back.
TEST(VirtualKeys, EveryMappedCodeRoundTripsThroughItsKeysym) {
  for (int code = 0; code < 256; ++code) {
    auto keysym = keysym_for_virtual_key(code);
    if (!keysym) continue;
    auto back = virtual_key_for_keysym(*keysym);
    ASSERT_TRUE(back.has_value()) << code;
    // The generic modifiers come back in their left form, which folds to them again.
    EXPECT_EQ(fold_modifier_virtual_key(*back), fold_modifier_virtual_key(code)) << code;
  }
}

TEST(VirtualKeys, FoldingTouchesOnlyTheSideSpecificModifiers) {
  const std::pair<int, int> cases[] = {{160, 16},    {161, 16},    {162, 17},  {163, 17},
                                       {164, 18},    {165, 18},    {16, 16},   {17, 17},
                                       {0x5B, 0x5B}, {0x5C, 0x5C}, {'A', 'A'}, {0, 0}};
  for (auto [in, out] : cases)
    EXPECT_EQ(fold_modifier_virtual_key(in), out) << in;
}

// Codes without a name of their own appear as VK and two upper-case hex digits. That includes F13
// (0x7C) and the side-specific left Control (0xA2), while the generic 0x11 is Ctrl.
TEST(VirtualKeys, OverlayNames) {
  const std::pair<int, const char*> names[] = {
      {0x70, "F1"},    {0x7B, "F12"},   {0x7C, "VK 7C"}, {'0', "0"},      {'Z', "Z"},
      {0x10, "Shift"}, {0x11, "Ctrl"},  {0x12, "Alt"},   {0x5B, "Super"}, {0x5C, "Super"},
      {0x0D, "VK 0D"}, {0xBA, "VK BA"}, {0xA2, "VK A2"}, {0x00, "VK 00"},
  };
  for (auto [code, name] : names)
    EXPECT_EQ(overlay_key_name(code), name) << code;

  // The flags stand for Ctrl, Shift and Alt in that order, which is also the order in the text;
  // the key comes last.
  EXPECT_EQ(overlay_hotkey_text(true, false, false, 0x5B), "Ctrl + Super");
  EXPECT_EQ(overlay_hotkey_text(true, true, true, 'R'), "Ctrl + Shift + Alt + R");
  // A modifier that is the key itself is named once.
  EXPECT_EQ(overlay_hotkey_text(true, false, true, 0x11), "Alt + Ctrl");
  EXPECT_EQ(overlay_hotkey_text(false, true, false, 0x10), "Shift");
  EXPECT_EQ(overlay_hotkey_text(false, false, false, 0x74), "F5");
}

}  // namespace
}  // namespace torvel::platform
