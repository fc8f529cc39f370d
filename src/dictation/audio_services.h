#pragma once

// Binds the microphone, the silence trim, the feedback sounds, the mute of other applications and
// the media control to the dictation runtime's ports. The desktop runtime calls it once at start,
// with the keyboard hook's shared state when a hook runs (a recording that reaches its maximum
// length then ends as if the hotkey had been released); it also undoes a mute that a previous run
// left behind when it ended while muted.

#include <memory>

#include "dictation/audio_recorder.h"
#include "dictation/keyboard_hook.h"
#include "dictation/ports.h"

namespace torvel::dictation {

// The running recorder as the dictation runtime holds it.
MicrophoneSession microphone_session_of(NativeAudioRecorder recorder);

void bind_audio_services(DictationPorts& ports, std::shared_ptr<HotkeyHookShared> hotkey = nullptr);

}  // namespace torvel::dictation
