#pragma once

// Linear resampling of mono audio to 16 kHz, the rate every engine takes. No anti-aliasing
// filter: one linear pass.

#include <cstdint>
#include <span>
#include <vector>

namespace torvel::transcription {

inline constexpr std::uint32_t kEngineSampleRate = 16000;

// One captured recording: mono 32-bit floats at the device rate.
struct RecordedAudio {
  std::vector<float> samples;
  std::uint32_t sample_rate = kEngineSampleRate;
};

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace torvel::transcription
