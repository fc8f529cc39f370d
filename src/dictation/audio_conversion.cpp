/*
 * Reduces a block of interleaved samples to mono floats in one pass that also finds the peak; the
 * format picks the sample type and converter for a shared averaging template.
 */
#include "dictation/audio_conversion.h"

#include <cmath>

namespace torvel::dictation {
namespace {

template <typename Sample, typename Convert>
MonoBlock downmix(const Sample* data, std::size_t count, std::size_t channels, Convert convert) {
  MonoBlock block;
  block.samples.reserve(count / channels);
  for (std::size_t start = 0; start < count; start += channels) {
    // With 5 samples and 2 channels the chunks start at 0, 2 and 4; the last holds one sample and
    // is divided by 1, not 2, so its level is not halved.
    const std::size_t length = std::min(channels, count - start);
    float sum = 0.0f;
    for (std::size_t i = 0; i < length; ++i)
      sum += convert(data[start + i]);
    const float mono = sum / static_cast<float>(length);
    block.samples.push_back(mono);
    const float magnitude = std::fabs(mono);
    if (magnitude > block.peak) block.peak = magnitude;  // false for NaN
  }
  return block;
}

}  // namespace

bool is_supported_capture_format(platform::SampleFormat format) {
  using platform::SampleFormat;
  return format == SampleFormat::I16 || format == SampleFormat::U16 || format == SampleFormat::F32;
}

std::optional<MonoBlock> downmix_block(platform::SampleFormat format, const void* data,
                                       std::size_t sample_count, std::uint16_t channels) {
  // A zero would divide by zero in the reserve and keep the loop from advancing.
  const std::size_t c = channels == 0 ? 1 : channels;
  switch (format) {
    case platform::SampleFormat::I16:
      return downmix(static_cast<const std::int16_t*>(data), sample_count, c, convert_i16);
    case platform::SampleFormat::U16:
      return downmix(static_cast<const std::uint16_t*>(data), sample_count, c, convert_u16);
    case platform::SampleFormat::F32:
      return downmix(static_cast<const float*>(data), sample_count, c, convert_f32);
    default:
      return std::nullopt;
  }
}

}  // namespace torvel::dictation
