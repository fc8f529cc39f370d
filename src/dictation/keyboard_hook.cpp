/*
 * Runs the keyboard monitor on its own thread and turns its key events into HotkeyEvent values on
 * the shared channel. start_hotkey_hook publishes the shared state in a process-wide slot, starts
 * the thread and waits until that thread reports success or an error text. From then on each event
 * passes through handle_hook_key_event, which finds the state through the slot. stop_hotkey_hook
 * stops the monitor, joins the thread and only then empties the slot.
 */
#include "dictation/keyboard_hook.h"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "core/log.h"
#include "dictation/hotkey_capture.h"

namespace torvel::dictation {
namespace {

using SharedRef = std::shared_ptr<HotkeyHookShared>;

// The process-wide hook state slot: the hook thread reaches the state only through it.
Guarded<SharedRef>& hook_state_slot() {
  static Guarded<SharedRef> slot("Keyboard hook state slot");
  return slot;
}

}  // namespace

struct HotkeyHookParts {
  // Lets another thread stop the monitor even before it has started running.
  struct MonitorCell {
    // Points to a monitor owned by the hook thread's stack frame. It is read and written only
    // under the cell's lock and is null outside the monitor's registered time.
    platform::KeyboardMonitor* monitor = nullptr;
    bool stop_requested = false;
  };

  SharedRef shared;
  Guarded<MonitorCell> monitor{"Keyboard hook monitor"};
  Guarded<std::optional<NamedThread>> thread{"Keyboard hook thread"};
};

bool hotkey_hook_running() {
  auto slot = hook_state_slot().lock();
  return slot && **slot != nullptr;
}

void handle_hook_key_event(const platform::KeyboardKeyEvent& event,
                           const ModifierHeld& modifier_held, const PressGuard& guard) {
  // The hotkey recorder takes every key while it listens; the hotkey waits.
  if (capture_hotkey_key(event)) return;
  // The copied reference keeps the state and the channel alive after the slot's lock is released,
  // even if the slot is emptied meanwhile.
  SharedRef shared;
  {
    auto slot = hook_state_slot().try_lock();
    if (!slot || !*slot || !***slot) return;
    shared = ***slot;
  }
  std::optional<HotkeyEvent> produced;
  {
    auto state = shared->state.try_lock();
    if (!state || !*state) return;
    HotkeyHookState& current = ***state;
    // The transition is tried on a copy because the guard may still refuse it. In toggle mode
    // next.toggled is already true by then; a refused press leaves current.toggled false, so the
    // next allowed press activates instead of deactivating.
    HotkeyHookState next = current;
    produced = apply_key_event(next, event.virtual_key, event.down, modifier_held);
    if (current.press_ignored) {
      // Only the ignored press's release can come out while it is held: it ends nothing.
      produced.reset();
      // The mark goes once the press is over: at the key's release or, in hold mode, when a
      // configured modifier is let go. The next press then asks the guard again.
      if (!next.pressed) next.press_ignored = false;
    } else if (produced == HotkeyEvent::Activated && guard) {
      // Runs with the state lock held, so a guard must not use this hotkey state itself. Only an
      // Activated event gets here; a Deactivated one skips the guard.
      if (auto reason = guard()) {
        current.pressed = true;
        current.press_ignored = true;
        log_diagnostic_info(fmt::format("dictation hotkey press ignored reason={}", *reason));
        return;
      }
    }
    current = next;
  }
  // The state lock is already released here, so sending never holds up another user of the state.
  if (produced && !shared->events.send(*produced)) {
    log_diagnostic_info(
        "XInput2 hotkey hook send failed (receiver disconnected): sending on a closed channel");
  }
}

namespace {

void run_hotkey_hook_thread(const KeyboardMonitorFactory& make_monitor, HotkeyHookParts* parts,
                            const Channel<std::optional<std::string>>& report) {
  auto monitor = make_monitor();
  if (!monitor) {
    report.send(monitor.error().message);
    return;
  }
  platform::KeyboardMonitor& keyboard = **monitor;
  {
    auto cell = parts->monitor.lock_recovering();
    cell->monitor = &keyboard;
    // A stop requested before the line above found a null pointer and could leave only the flag,
    // so it is carried out here.
    if (cell->stop_requested) keyboard.stop();
  }
  // An empty value means the monitor is ready; a text would be the reason it could not be opened.
  // It wakes start_hotkey_hook, so it has to come before run, which stays on this thread.
  report.send(std::nullopt);
  // Nothing starts behind a lock screen: not while the session says it is locked, nor while
  // another program holds the keyboard (as X screen lockers do; raw key events reach this hook
  // even then).
  const PressGuard guard =
      [&keyboard, lock = parts->shared->session_lock]() -> std::optional<std::string_view> {
    // The session lock was copied when the thread set up the guard, so it has to be in the shared
    // state before start_hotkey_hook; a later replacement goes unnoticed.
    if (lock) {
      if (auto reason = lock->locked_reason()) return reason;
    }
    if (keyboard.keyboard_grabbed_elsewhere()) return "keyboard_grabbed";
    return std::nullopt;
  };
  keyboard.run([&keyboard, &guard](const platform::KeyboardKeyEvent& event) {
    handle_hook_key_event(
        event, [&keyboard](int modifier) { return keyboard.modifier_held(modifier); }, guard);
  });
  // Clearing the pointer under the lock comes before the monitor is destroyed at the end of this
  // function. stop_hotkey_hook calls stop under the same lock and so cannot reach a destroyed
  // monitor.
  auto cell = parts->monitor.lock_recovering();
  cell->monitor = nullptr;
}

}  // namespace

Result<HotkeyHookHandle> start_hotkey_hook(SharedRef shared, KeyboardMonitorFactory make_monitor) {
  {
    // Published before the thread exists, so that even the first key event finds the state.
    auto slot = hook_state_slot().lock_recovering();
    *slot = shared;
  }
  auto parts = std::make_shared<HotkeyHookParts>();
  parts->shared = shared;
  Channel<std::optional<std::string>> report;
  // The parts outlive the thread: every path joins it before the last handle lets them go.
  HotkeyHookParts* raw = parts.get();
  auto thread = spawn_named_thread(kHotkeyThreadName, [make_monitor, raw, report] {
    run_hotkey_hook_thread(make_monitor, raw, report);
    report.close();
  });
  if (!thread) {
    auto slot = hook_state_slot().lock_recovering();
    slot->reset();
    return fail(
        fmt::format("Failed to start the keyboard hook thread: {}", thread.error().message));
  }
  auto outcome = report.receive();
  // No outcome means the channel closed without a report; a text inside it is the monitor's error.
  // Both paths join first, since the thread works on a raw pointer to the parts.
  if (!outcome || *outcome) {
    (void)thread->join();
    auto slot = hook_state_slot().lock_recovering();
    slot->reset();
    if (!outcome)
      return fail("Keyboard hook thread failed during startup: receiving on a closed channel");
    return fail(**outcome);
  }
  *parts->thread.lock_recovering() = std::move(*thread);
  return HotkeyHookHandle(std::move(parts));
}

KeyboardMonitorFactory xinput_keyboard_monitor_factory() {
  return [] { return platform::open_xinput_keyboard_monitor(); };
}

void stop_hotkey_hook(HotkeyHookHandle& handle) {
  // A default-constructed or moved-from handle has no parts and leaves the slot alone.
  if (!handle.parts_) return;
  HotkeyHookParts& parts = *handle.parts_;
  {
    auto cell = parts.monitor.lock_recovering();
    cell->stop_requested = true;
    if (cell->monitor != nullptr) cell->monitor->stop();
  }
  // Emptied after the join and under its lock, so a second handle to the same hook finds no thread
  // to join. The hook thread must not get here itself, as it would wait for its own end.
  if (auto thread = parts.thread.lock(); thread && (*thread)->has_value()) {
    (void)(*thread)->value().join();
    (*thread)->reset();
  }
  if (auto slot = hook_state_slot().lock(); slot) (*slot)->reset();
}

HotkeyHookHandle& HotkeyHookHandle::operator=(HotkeyHookHandle&& other) noexcept {
  if (this != &other) {
    stop_hotkey_hook(*this);
    parts_ = std::move(other.parts_);
  }
  return *this;
}

HotkeyHookHandle::~HotkeyHookHandle() {
  stop_hotkey_hook(*this);
}

const std::shared_ptr<HotkeyHookShared>& HotkeyHookHandle::shared() const {
  // Needs a handle that tests true; an empty one has no parts to read.
  return parts_->shared;
}

void reset_hotkey_state(HotkeyHookShared& shared) {
  auto state = shared.state.lock();
  if (!state) return;
  (*state)->toggled = false;
  (*state)->pressed = false;
  (*state)->press_ignored = false;
}

void end_dictation_at_recording_limit(HotkeyHookShared& shared) {
  // A state lock that cannot be taken skips only the clearing; Deactivated is still sent below.
  if (auto state = shared.state.lock()) {
    (*state)->toggled = false;
    (*state)->pressed = false;
    (*state)->press_ignored = false;
  }
  log_diagnostic_info("recording reached its maximum length; ending the dictation");
  shared.events.send(HotkeyEvent::Deactivated);
}

void reconfigure_hotkey(HotkeyHookShared& shared, const HotkeyConfigValues& config) {
  auto state = shared.state.lock();
  if (!state) return;
  reconfigure_hotkey_state(**state, config);
}

}  // namespace torvel::dictation
