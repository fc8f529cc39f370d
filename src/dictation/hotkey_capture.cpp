/*
 * Diverts key events to a temporary sink while a new hotkey is being recorded. One process-wide
 * slot holds the sink and its deadline, and capture_hotkey_key returns whether it passed the key
 * to a sink. No timer runs: an overdue capture is cleared when a key or a query next asks for the
 * sink.
 */
#include "dictation/hotkey_capture.h"

#include <optional>

#include "core/guarded.h"
#include "core/log.h"
#include "dictation/keyboard_hook.h"

namespace torvel::dictation {
namespace {

struct Capture {
  HotkeyCaptureSink sink;
  std::chrono::steady_clock::time_point deadline;
};

Guarded<std::optional<Capture>>& capture_slot() {
  static Guarded<std::optional<Capture>> slot("Hotkey capture");
  return slot;
}

// The running capture's sink; a capture past its limit is ended here.
HotkeyCaptureSink running_sink() {
  auto slot = capture_slot().lock_recovering();
  if (!slot->has_value()) return {};
  // The deadline itself is already too late: a ten-second capture is over exactly ten seconds
  // after it began.
  if (std::chrono::steady_clock::now() >= (*slot)->deadline) {
    slot->reset();
    log_diagnostic_info("hotkey capture ended at its time limit");
    return {};
  }
  return (*slot)->sink;
}

}  // namespace

Result<void> begin_hotkey_capture(HotkeyCaptureSink sink,
                                  std::chrono::steady_clock::duration limit) {
  if (!hotkey_hook_running()) {
    return fail(
        "The keyboard hook is not running, so only the keys this window receives can be "
        "recorded.",
        ErrorKind::Unsupported);
  }
  // Beginning again replaces the running capture's sink and restarts its time limit.
  auto slot = capture_slot().lock_recovering();
  *slot = Capture{std::move(sink), std::chrono::steady_clock::now() + limit};
  log_diagnostic_info("hotkey capture started; hotkeys paused");
  return {};
}

void end_hotkey_capture() {
  auto slot = capture_slot().lock_recovering();
  // Ending a capture that is already over does nothing and logs nothing.
  if (!slot->has_value()) return;
  slot->reset();
  log_diagnostic_info("hotkey capture ended; hotkeys active");
}

bool hotkey_capture_active() {
  // Asking can itself end an overdue capture.
  return static_cast<bool>(running_sink());
}

bool capture_hotkey_key(const platform::KeyboardKeyEvent& event) {
  // This is a copy, so a key in progress may still reach the sink just after the capture has
  // ended.
  const HotkeyCaptureSink sink = running_sink();
  if (!sink) return false;
  // Outside the lock: the sink may post to other threads, and a key never waits on a page.
  sink(event);
  return true;
}

}  // namespace torvel::dictation
