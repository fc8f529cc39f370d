#pragma once

// RIFF/WAVE files: reading PCM (8, 16, 24, 32-bit integer, 32-bit float) and writing mono 32-bit
// float files at any rate.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace torvel::platform {

struct WavData {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 16;
  bool is_float = false;
  std::string samples;  // interleaved, little-endian, as stored
};

// Sample rates a microphone or a sound file really has. A rate outside them would make a
// resampler ask for absurd amounts of memory (a rate of 1 asks for 16,000 samples per sample).
inline constexpr std::uint32_t kMinWavSampleRate = 8000;
inline constexpr std::uint32_t kMaxWavSampleRate = 384000;

// Fails with "<what is wrong> in WAV data." for anything it cannot play.
Result<WavData> parse_wav(std::string_view bytes);

// The samples as mono floats in [-1, 1]: the channels of each frame averaged.
std::vector<float> mono_samples(const WavData& wav);

// A 32-bit float mono file (format 3) at `sample_rate`.
std::string encode_wav_f32_mono(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace torvel::platform
