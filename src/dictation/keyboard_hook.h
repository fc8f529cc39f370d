#pragma once

// The keyboard hook thread "Torvel.Shell.WindowsHotkey": watches every key through a
// platform::KeyboardMonitor (XInput2 raw events on Linux), runs the hotkey state machine and sends
// HotkeyEvent values to the controller loop. It only observes: no key is ever taken away from the
// application in focus.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/channel.h"
#include "core/guarded.h"
#include "core/result.h"
#include "core/thread.h"
#include "dictation/hotkey_state.h"
#include "platform/keyboard_monitor.h"
#include "platform/session_lock.h"

namespace torvel::dictation {

inline constexpr const char* kHotkeyThreadName = "Torvel.Shell.WindowsHotkey";

// The channel to the controller loop and the hotkey state, shared by the hook, its handles and
// the controller.
struct HotkeyHookShared {
  explicit HotkeyHookShared(HotkeyHookState initial) : state("Keyboard hook state", initial) {}
  Channel<HotkeyEvent> events;
  Guarded<HotkeyHookState> state;
  // Asked before a press starts a dictation; none: the session's lock state is not known.
  std::shared_ptr<const platform::SessionLock> session_lock;
};

// Why a press that would start a dictation must be ignored now (a log token), or nothing.
using PressGuard = std::function<std::optional<std::string_view>()>;

// Builds the monitor on the hook thread (each thread has its own X connection).
using KeyboardMonitorFactory = std::function<Result<std::unique_ptr<platform::KeyboardMonitor>>()>;

struct HotkeyHookParts;

// A running hook. share() gives a second handle to the same thread (the desktop runtime and the
// controller loop each keep one); releasing any handle runs stop_hotkey_hook: the first run joins
// the thread, later runs only empty the hook state slot.
class HotkeyHookHandle {
 public:
  HotkeyHookHandle() = default;
  explicit HotkeyHookHandle(std::shared_ptr<HotkeyHookParts> parts) : parts_(std::move(parts)) {}
  HotkeyHookHandle(HotkeyHookHandle&&) noexcept = default;
  HotkeyHookHandle& operator=(HotkeyHookHandle&& other) noexcept;
  HotkeyHookHandle(const HotkeyHookHandle&) = delete;
  HotkeyHookHandle& operator=(const HotkeyHookHandle&) = delete;
  ~HotkeyHookHandle();

  HotkeyHookHandle share() const { return HotkeyHookHandle(parts_); }
  const std::shared_ptr<HotkeyHookShared>& shared() const;
  explicit operator bool() const { return parts_ != nullptr; }

 private:
  friend void stop_hotkey_hook(HotkeyHookHandle& handle);
  std::shared_ptr<HotkeyHookParts> parts_;
};

// Publishes `shared` in the hook state slot, starts the hook thread and waits for its start
// report. The error is the report's text ("Unable to install the XInput2 keyboard hook.") or
// the thread's own failure; the program then runs without a hotkey.
Result<HotkeyHookHandle> start_hotkey_hook(std::shared_ptr<HotkeyHookShared> shared,
                                           KeyboardMonitorFactory make_monitor);

// The real monitor: XInput2 on the display named by DISPLAY.
KeyboardMonitorFactory xinput_keyboard_monitor_factory();

// Stops the thread, joins it and empties the hook state slot. Later calls only empty the slot.
void stop_hotkey_hook(HotkeyHookHandle& handle);

// Back to idle after a start that failed: clears `toggled` and `pressed`.
void reset_hotkey_state(HotkeyHookShared& shared);

// A recording that reached its maximum length ends as if the hotkey had been released: the mode
// state goes back to idle (a key still held sends nothing more when let go) and `Deactivated` is
// sent to the controller loop. Safe to call from the capture thread.
void end_dictation_at_recording_limit(HotkeyHookShared& shared);

// The settings-apply step: writes a changed hotkey and clears the mode state; a poisoned state
// lock skips the step.
void reconfigure_hotkey(HotkeyHookShared& shared, const HotkeyConfigValues& config);

// A hook thread is running (its state is published).
bool hotkey_hook_running();

// One key event as the hook thread handles it: a running hotkey capture takes it first; the slot
// and the state lock are tried once; a busy or poisoned lock leaves the event without effect.
// A press that would start a dictation asks `guard` first (the hook thread's guard: the
// session's lock state, then whether another program holds the keyboard); a reason ignores the
// press, logged once as "dictation hotkey press ignored reason=<reason>", and its repeats and
// release stay silent. Ending a dictation is never held back. Exposed for tests.
void handle_hook_key_event(const platform::KeyboardKeyEvent& event,
                           const ModifierHeld& modifier_held, const PressGuard& guard = {});

}  // namespace torvel::dictation
