#pragma once

// Binds the microphone, the silence trim, the feedback sounds, the mute of other applications and
// the media control to the dictation runtime's ports. The desktop runtime calls it once at start,
// with the keyboard hook's shared state when a hook runs (a recording that reaches its maximum
// length then ends as if the hotkey had been released); it also undoes a mute that a previous run
// left behind when it ended while muted.

#include <chrono>
#include <memory>

#include "dictation/audio_recorder.h"
#include "dictation/keyboard_hook.h"
#include "dictation/ports.h"

namespace torvel::dictation {

// The running recorder as the dictation runtime holds it.
MicrophoneSession microphone_session_of(NativeAudioRecorder recorder);

// The mute and its restore go to the audio thread (audio_work.h): the ports return at once and
// failures go to the log.
void bind_audio_services(DictationPorts& ports, std::shared_ptr<HotkeyHookShared> hotkey = nullptr);

// At quit and from the tray: waits (at most `limit`) for the mute and restore already posted, then
// puts back what is still muted.
Result<void> restore_system_audio_now(std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace torvel::dictation
