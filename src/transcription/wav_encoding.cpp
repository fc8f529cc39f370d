/*
 * Builds a whole WAV file in memory: a fixed header, then the samples as 16-bit integers, both
 * written through the same little-endian helpers.
 */
#include "transcription/wav_encoding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace torvel::transcription {
namespace {

// Shifting takes the low byte first whatever the host's byte order: 16000 (0x3E80) becomes 80 3E
// 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_u16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

std::int16_t to_pcm16(float sample) {
  // Must come before the clamp, which lets NaN through; converting NaN to an integer is undefined.
  if (std::isnan(sample)) return 0;
  const float s = std::clamp(sample, -1.0F, 1.0F);
  const float scaled = s < 0 ? s * 32768.0F : s * 32767.0F;
  const float rounded = std::clamp(std::round(scaled), -32768.0F, 32767.0F);
  return static_cast<std::int16_t>(rounded);
}

}  // namespace

std::string encode_wav_16k_mono(std::span<const float> samples) {
  const std::uint64_t data_size64 = static_cast<std::uint64_t>(samples.size()) * 2;
  const auto data_size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(data_size64, std::numeric_limits<std::uint32_t>::max()));
  // The 36 is the header without its first 8 bytes. Both sizes are computed in 64 bits and stop at
  // the 32-bit maximum instead of wrapping.
  const auto riff_size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(data_size64 + 36, std::numeric_limits<std::uint32_t>::max()));
  std::string out;
  out.reserve(44 + samples.size() * 2);
  out += "RIFF";
  put_u32(out, riff_size);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, 16000);
  // Bytes per second: 16000 samples of 2 bytes.
  put_u32(out, 32000);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_size);
  for (const float sample : samples)
    put_u16(out, static_cast<std::uint16_t>(to_pcm16(sample)));
  return out;
}

}  // namespace torvel::transcription
