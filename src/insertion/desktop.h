#pragma once

// The desktop facilities insertion works through, and the clock it waits on. The program uses the
// X11 ones; tests and benchmarks install fakes with a clock that does not sleep.

#include <chrono>
#include <functional>

#include "core/result.h"
#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/input_synth.h"
#include "platform/window_system.h"

namespace torvel::insertion {

struct Desktop {
  platform::WindowSystem* windows = nullptr;
  platform::Clipboard* clipboard = nullptr;
  platform::InputSynth* input = nullptr;
  platform::Accessibility* accessibility = nullptr;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
  // The PRIMARY selection, which xterm-style terminals paste; null where there is none.
  platform::Clipboard* primary = nullptr;
};

// The process-wide desktop: the one installed last, else the X11 one, made on first use. Fails
// with the X error text when there is no display.
Result<Desktop> current_desktop();
// Installs a desktop (the pointers must outlive its use); used by tests, benchmarks and tools.
void install_desktop(Desktop desktop);

// At start, before anything types: gives back the key codes a run that was killed while typing
// left lent (they may hold characters of a password); failures go to the log.
void give_back_lent_keys();

// On the way out: hands the clipboard contents Torvel owns to the running clipboard manager, so
// the user's clipboard outlives the program. False when there is nothing to hand over or no
// manager runs.
Result<bool> hand_clipboard_to_manager(std::chrono::milliseconds limit);

// Before a program that pasted ends: waits, at most `limit`, until the earlier clipboard
// contents waiting for the target's quiet are back (an owner that exits takes its contents
// with it, and the target may still be reading the pasted ones).
void wait_for_clipboard_restore(std::chrono::milliseconds limit);

// The real clock.
void sleep_for(std::chrono::milliseconds duration);
std::chrono::steady_clock::time_point steady_now();

}  // namespace torvel::insertion
