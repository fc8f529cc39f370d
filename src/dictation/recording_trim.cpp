/*
 * Splits a recording into short frames, gives each an energy mixed from its peak and its RMS, and
 * cuts the caller's buffer down to the span between the first and last voiced frame plus a margin.
 * Quiet frames inside that span stay. The minimum lengths and the message choice are plain
 * arithmetic on sample counts; trim_silence does not apply them itself.
 */
#include "dictation/recording_trim.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace torvel::dictation {

float trim_threshold(float vad_threshold) {
  // A setting of 0 gives a gate of 0.012, 0.5 gives 0.057 and 1 gives 0.102.
  return std::clamp(vad_threshold, 0.0f, 1.0f) * 0.09f + 0.012f;
}

std::size_t trim_frame_length(std::uint32_t sample_rate) {
  const std::uint64_t length = static_cast<std::uint64_t>(sample_rate) * 30 / 1000;
  // trim_silence divides by this length, so it must not be 0, which rates below 34 would otherwise
  // give.
  return std::max<std::size_t>(1, static_cast<std::size_t>(length));
}

void trim_silence(transcription::RecordedAudio& audio, float vad_threshold,
                  std::int32_t hangover_ms) {
  std::vector<float>& samples = audio.samples;
  const std::size_t n = samples.size();
  if (n == 0) return;
  const std::size_t frame = trim_frame_length(audio.sample_rate);
  const float threshold = trim_threshold(vad_threshold);

  // Rounded up so that a partial last frame counts: 1000 samples in frames of 480 make 3 frames,
  // the last with 40 samples.
  const std::size_t frames = (n + frame - 1) / frame;
  std::vector<float> energies(frames);
  for (std::size_t index = 0; index < frames; ++index) {
    const std::size_t begin = index * frame;
    const std::size_t end = std::min(n, begin + frame);
    float peak = 0.0f;
    float sum = 0.0f;
    for (std::size_t i = begin; i < end; ++i) {
      // Clamped to 1.0; a NaN fails the comparison and counts as 1.0 too.
      const float magnitude = std::fabs(samples[i]);
      const float a = magnitude <= 1.0f ? magnitude : 1.0f;
      peak = std::max(peak, a);
      sum += a * a;
    }
    energies[index] = 0.28f * peak + 0.72f * std::sqrt(sum / static_cast<float>(end - begin));
  }

  auto voiced = [threshold](float energy) { return energy >= threshold; };
  auto first = std::find_if(energies.begin(), energies.end(), voiced);
  if (first == energies.end()) {
    samples.clear();
    samples.shrink_to_fit();
    return;
  }
  auto last = std::find_if(energies.rbegin(), energies.rend(), voiced);
  const std::size_t first_index = static_cast<std::size_t>(first - energies.begin());
  const std::size_t last_index = static_cast<std::size_t>(energies.rend() - last) - 1;

  const std::uint64_t margin = static_cast<std::uint64_t>(audio.sample_rate) *
                               static_cast<std::uint64_t>(std::max(hangover_ms, 0)) / 1000;
  const std::uint64_t first_sample = static_cast<std::uint64_t>(first_index) * frame;
  // Compared before subtracting, because the unsigned difference would wrap when speech starts
  // within the margin.
  const std::size_t start =
      first_sample > margin ? static_cast<std::size_t>(first_sample - margin) : 0;
  const std::uint64_t last_end =
      std::min<std::uint64_t>(n, static_cast<std::uint64_t>(last_index + 1) * frame);
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(n, last_end + margin));
  // In place: a second buffer the size of the recording would cost more than the move.
  samples.resize(end);
  // The tail went first, so only kept samples move. At 16000 Hz with a 100 ms margin, voiced
  // frames 10 to 20 of a one-second recording keep samples 3200 up to 11680.
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(start));
}

std::size_t minimum_dictation_samples(std::uint32_t sample_rate) {
  return std::max<std::size_t>(1, sample_rate / 10);
}

std::size_t minimum_instruction_samples(std::uint32_t sample_rate) {
  return std::max<std::size_t>(1, sample_rate / 5);
}

const char* no_speech_message(std::size_t raw_samples, std::uint32_t sample_rate) {
  const std::size_t one_second = std::max<std::size_t>(1, sample_rate);
  return raw_samples >= one_second ? kNoSpeechHeard : kTooShortToTranscribe;
}

}  // namespace torvel::dictation
