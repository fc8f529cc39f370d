/*
 * Converts audio to 16 kHz by stepping through the input at the rate ratio and blending two
 * neighbouring samples; empty input stays empty and 16 kHz input is copied.
 */
#include "transcription/resample.h"

#include <algorithm>
#include <cmath>

namespace torvel::transcription {

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t sample_rate) {
  if (samples.empty()) return {};
  if (sample_rate == kEngineSampleRate) return {samples.begin(), samples.end()};
  // Rate 0 would divide by zero, so it counts as 1.
  const std::uint64_t rate = sample_rate == 0 ? 1 : sample_rate;
  // 480 samples at 48 kHz give 160 outputs with a step of 3. The division rounds down, but at
  // least one sample comes out.
  const std::uint64_t count = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(samples.size()) * kEngineSampleRate / rate);
  const double step = static_cast<double>(rate) / static_cast<double>(kEngineSampleRate);
  const std::size_t last = samples.size() - 1;
  std::vector<float> out(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const double position = static_cast<double>(i) * step;
    const double floor_position = std::floor(position);
    const std::size_t j = floor_position < 0 ? 0 : static_cast<std::size_t>(floor_position);
    const std::size_t jj = std::min(j, last);
    // The last sample has no right neighbour and stands in for it: two samples at 8 kHz are read
    // at 0, 0.5, 1 and 1.5, and the fourth output equals the second sample.
    const std::size_t k = std::min(j + 1, last);
    const float f = static_cast<float>(position - static_cast<double>(j));
    out[i] = (1.0F - f) * samples[jj] + f * samples[k];
  }
  return out;
}

}  // namespace torvel::transcription
