#pragma once

// Turns one block of interleaved device samples into mono 32-bit floats and the block's level.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/audio_input.h"

namespace torvel::dictation {

// One sample to a float: I16 s / 32767, U16 (s / 65535) * 2 - 1, F32 unchanged (unclipped).
inline float convert_i16(std::int16_t s) {
  return static_cast<float>(s) / 32767.0f;
}
inline float convert_u16(std::uint16_t s) {
  return (static_cast<float>(s) / 65535.0f) * 2.0f - 1.0f;
}
inline float convert_f32(float s) {
  return s;
}

struct MonoBlock {
  std::vector<float> samples;
  float peak = 0.0f;  // the largest absolute mono value; NaN values leave it unchanged
};

// Averages each chunk of `channels` samples (a channel count of 0 counts as 1; the last chunk is
// shorter when the count does not divide the block) into one mono sample. Nothing for a format
// other than I16, U16 or F32.
std::optional<MonoBlock> downmix_block(platform::SampleFormat format, const void* data,
                                       std::size_t sample_count, std::uint16_t channels);

// Whether the recorder can take this format.
bool is_supported_capture_format(platform::SampleFormat format);

}  // namespace torvel::dictation
