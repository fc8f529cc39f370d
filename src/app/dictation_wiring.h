#pragma once

// The dictation module's controller thread bound to the desktop runtime: its overlay redraws and
// geometry ticks go to the runtime's overlay controller, its settings copy is the runtime's.

#include <memory>

#include "app/desktop_runtime.h"
#include "commands/command_table.h"
#include "dictation/controller_state.h"
#include "dictation/keyboard_hook.h"
#include "dictation/transcription_coordinator.h"

namespace torvel::app {

// The members of the controller state the overlay reads.
OverlayDictationState overlay_dictation_state(const dictation::ControllerSnapshot& snapshot);

// The XInput2 keyboard hook for `hotkey`, as the runtime holds it; `shared` receives the hook's
// state and the event channel the controller loop reads.
Result<KeyboardHookHandle> start_xinput_keyboard_hook(
    const settings::HotkeyConfig& hotkey, std::shared_ptr<dictation::HotkeyHookShared>& shared);

// The controller thread over `coordinator`. The keyboard hook joins when its module does.
// With `commands` (which must outlive the controller thread), the pages read the controller's
// state, the dictation commands work on it, and the controller's snapshots, events and settings
// apply go through the command layer.
DictationThreads dictation_threads(std::shared_ptr<dictation::TranscriptionCoordinator> coordinator,
                                   commands::CommandContext* commands = nullptr);

}  // namespace torvel::app
