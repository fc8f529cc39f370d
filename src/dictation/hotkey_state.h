#pragma once

// The dictation hotkey's state machine: a configured key plus any of Ctrl, Shift and Alt, in hold
// mode (dictate while held) or toggle mode (each press starts or ends a dictation). The keyboard
// hook feeds it every key event; it only decides, it never swallows a key.

#include <cstdint>
#include <functional>
#include <optional>

namespace torvel::dictation {

enum class HotkeyEvent : std::uint8_t { Activated = 0, Deactivated = 1 };

inline constexpr std::int32_t kHoldMode = 0;

struct HotkeyHookState {
  std::int32_t mode = kHoldMode;  // 0 hold, anything else toggle
  std::int32_t virtual_key = 0;   // Windows virtual-key code of the hotkey's key
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool toggled = false;  // toggle mode: a dictation started by a press is running
  bool pressed = false;  // from the matching key-down until its release; stops key repetition
  // The held press was ignored (behind a lock screen): its repeats and release produce nothing.
  bool press_ignored = false;
};

struct HotkeyConfigValues {
  std::int32_t mode = kHoldMode;
  std::int32_t virtual_key = 0;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

// Whether a generic modifier (16 Shift, 17 Ctrl, 18 Alt) is held right now.
using ModifierHeld = std::function<bool(int generic_virtual_key)>;

// Applies one key event (side-specific code as the keyboard reports it) and returns the event
// it produces, if any.
std::optional<HotkeyEvent> apply_key_event(HotkeyHookState& state, int virtual_key, bool key_down,
                                           const ModifierHeld& modifier_held);

// Writes a new configuration; clears `toggled` and `pressed` when anything differs. Returns
// whether something changed.
bool reconfigure_hotkey_state(HotkeyHookState& state, const HotkeyConfigValues& config);

}  // namespace torvel::dictation
