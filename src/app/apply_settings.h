#pragma once

// Saved settings reaching the running program: the runtime's copy, the keyboard hook's hotkey and
// the overlay, then every page.

#include <functional>

#include "app/desktop_runtime.h"

namespace torvel::app {

// Replaces the runtime's settings copy when `settings` differs from it (every field; a NaN counts
// as a change) and passes a changed hotkey to the keyboard hook, under the copy's lock. Then
// redraws the overlay with the dictation state and the warming flag, and returns the outcome of
// `emit_setup_changed`. The redraw and the emit run whatever the lock held.
Result<void> apply_settings_to_runtime(DesktopRuntime& runtime,
                                       const settings::AppSettings& settings,
                                       const OverlayDictationState& dictation, bool warming,
                                       const std::function<Result<void>()>& emit_setup_changed);

}  // namespace torvel::app
