#pragma once

// The hotkey recorder's capture. While it runs, the keyboard hook hands every key to the
// recorder instead of the hotkey state machine: the settings page learns of keys it never
// receives itself (the Super key, which the desktop keeps from windows), and neither the
// dictation hotkey nor the recipe-picker shortcut acts while the user presses a new combination.

#include <chrono>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "platform/keyboard_monitor.h"

namespace torvel::dictation {

// The event that carries each captured key to the pages: {"virtualKey": <code>, "down": <bool>},
// the code a Windows virtual-key code, side-specific for Shift, Ctrl and Alt.
inline constexpr std::string_view kHotkeyCaptureKeyEvent = "hotkey-capture-key";

using HotkeyCaptureSink = std::function<void(const platform::KeyboardKeyEvent&)>;

// A capture the page forgot to end gives the keyboard back by itself after this long.
inline constexpr std::chrono::seconds kHotkeyCaptureLimit{60};

// Starts a capture, replacing one that runs. Fails when no keyboard hook runs (the page then
// reads the keys it receives itself).
Result<void> begin_hotkey_capture(HotkeyCaptureSink sink,
                                  std::chrono::steady_clock::duration limit = kHotkeyCaptureLimit);

// Ends the capture, if any: the hotkeys act again from the next key on.
void end_hotkey_capture();

// A capture runs (begun, not ended, within its limit).
bool hotkey_capture_active();

// The hook's side, for each key event: true when a running capture took the key, which then
// reaches nothing else.
bool capture_hotkey_key(const platform::KeyboardKeyEvent& event);

}  // namespace torvel::dictation
