/*
 * Decides, for one key event at a time, whether a dictation starts, ends or stays as it is.
 * apply_key_event compares the event with the configuration in HotkeyHookState and updates its
 * pressed and toggled flags in place, so events have to arrive in the order they happened.
 * reconfigure_hotkey_state is the one place here that changes the configuration part.
 */
#include "dictation/hotkey_state.h"

#include "platform/virtual_keys.h"

namespace torvel::dictation {
namespace {

namespace vk = platform::vk;

// The left, right and generic codes share one flag, so either Ctrl key counts for a hotkey set up
// with Ctrl.
bool is_configured_modifier(const HotkeyHookState& state, int virtual_key) {
  switch (virtual_key) {
    case vk::kLeftControl:
    case vk::kRightControl:
    case vk::kControl:
      return state.ctrl;
    case vk::kLeftShift:
    case vk::kRightShift:
    case vk::kShift:
      return state.shift;
    case vk::kLeftMenu:
    case vk::kRightMenu:
    case vk::kMenu:
      return state.alt;
    default:
      return false;
  }
}

// Every configured modifier reads as held; the ones not configured are not looked at.
bool configured_modifiers_held(const HotkeyHookState& state, const ModifierHeld& modifier_held) {
  if (state.ctrl && !modifier_held(vk::kControl)) return false;
  if (state.shift && !modifier_held(vk::kShift)) return false;
  if (state.alt && !modifier_held(vk::kMenu)) return false;
  return true;
}

}  // namespace

std::optional<HotkeyEvent> apply_key_event(HotkeyHookState& state, int virtual_key, bool key_down,
                                           const ModifierHeld& modifier_held) {
  const bool hold_mode = state.mode == kHoldMode;
  // Letting go of a configured modifier ends a held dictation even while the key stays down.
  if (hold_mode && !key_down && state.pressed && is_configured_modifier(state, virtual_key) &&
      !configured_modifiers_held(state, modifier_held)) {
    state.pressed = false;
    return HotkeyEvent::Deactivated;
  }

  if (platform::fold_modifier_virtual_key(virtual_key) != state.virtual_key) return std::nullopt;

  if (key_down) {
    // A repeated key-down finds pressed already set and stops here. Additional modifiers do no
    // harm: Ctrl+Shift+Space still matches a hotkey of Ctrl+Space.
    if (state.pressed || !configured_modifiers_held(state, modifier_held)) return std::nullopt;
    state.pressed = true;
    if (hold_mode) return HotkeyEvent::Activated;
    const bool was_toggled = state.toggled;
    state.toggled = !was_toggled;
    return was_toggled ? HotkeyEvent::Deactivated : HotkeyEvent::Activated;
  }

  if (!hold_mode) {
    // toggled stays untouched, so a toggle dictation outlives the release and the next press ends
    // it.
    state.pressed = false;
    return std::nullopt;
  }
  // When a modifier was let go first, pressed is already false and the key's own release sends no
  // second Deactivated.
  if (!state.pressed) return std::nullopt;
  state.pressed = false;
  return HotkeyEvent::Deactivated;
}

bool reconfigure_hotkey_state(HotkeyHookState& state, const HotkeyConfigValues& config) {
  // Equal values return before the flags are cleared, so applying unchanged settings does not
  // disturb a running dictation.
  if (state.mode == config.mode && state.virtual_key == config.virtual_key &&
      state.ctrl == config.ctrl && state.shift == config.shift && state.alt == config.alt) {
    return false;
  }
  state.mode = config.mode;
  state.virtual_key = config.virtual_key;
  state.ctrl = config.ctrl;
  state.shift = config.shift;
  state.alt = config.alt;
  state.toggled = false;
  state.pressed = false;
  state.press_ignored = false;
  return true;
}

}  // namespace torvel::dictation
