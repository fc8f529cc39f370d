#pragma once

// Cuts the silence before the first and after the last frame that carries speech, with a
// frame-energy gate (threshold from vadThreshold) and a margin (hangoverMs) kept on both sides.

#include <cstddef>
#include <cstdint>

#include "transcription/resample.h"

namespace torvel::dictation {

// The energy gate at threshold setting v: clamp(v, 0, 1) * 0.09 + 0.012.
float trim_threshold(float vad_threshold);

// Frame length in samples: max(1, rate * 30 / 1000).
std::size_t trim_frame_length(std::uint32_t sample_rate);

// Keeps the samples from the first voiced frame minus the margin to the last voiced frame plus
// the margin; a recording without a voiced frame becomes empty.
void trim_silence(transcription::RecordedAudio& audio, float vad_threshold,
                  std::int32_t hangover_ms);

// Shortest trimmed recording a dictation transcribes: max(1, rate / 10), 100 ms.
std::size_t minimum_dictation_samples(std::uint32_t sample_rate);
// Shortest spoken instruction: max(1, rate / 5), 200 ms.
std::size_t minimum_instruction_samples(std::uint32_t sample_rate);

inline constexpr const char* kTooShortToTranscribe = "Captured audio was too short to transcribe.";
// A recording of a second or more in which trimming found no speech: the hotkey was held long
// enough, so the microphone heard nothing usable.
inline constexpr const char* kNoSpeechHeard = "No speech was heard in the recording.";

// A recording of a second or more in which a device the sound server holds suspended delivered
// nothing at all: no microphone sound reached Torvel, which a quiet room never gives.
inline constexpr const char* kMicrophoneGaveNoSound = "The microphone gave no sound.";

// The message for a recording whose trimmed length is below the minimum, by its length before
// trimming (`raw_samples`): a short tap is too short, a longer silent recording heard no speech.
const char* no_speech_message(std::size_t raw_samples, std::uint32_t sample_rate);
inline constexpr const char* kInstructionTooShort =
    "Didn't catch that. Hold Space and say what to do.";

}  // namespace torvel::dictation
