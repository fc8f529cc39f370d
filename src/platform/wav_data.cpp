/*
 * Turns WAV bytes into format fields and raw sample bytes, mixes those down to mono floats, and
 * writes mono float samples out as a WAV file. parse_wav checks the format before it keeps a
 * sample, so mono_samples can go by the stored width, channel count and float flag without
 * checking the encoding again. Header numbers are little-endian and are put together byte by byte,
 * whatever the alignment.
 */
#include "platform/wav_data.h"

#include <cstring>

namespace torvel::platform {
namespace {

// The caller must make sure that four bytes exist at `at`. The top byte is widened to unsigned
// first, since shifting it by 24 as an int could reach the sign bit.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

}  // namespace

// Walks the chunks in file order and returns at the first data chunk; nothing after it is read.
Result<WavData> parse_wav(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return fail("Missing RIFF header in WAV data.", ErrorKind::InvalidInput);
  }
  WavData wav;
  bool have_format = false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    const std::uint32_t size = read_u32(bytes, at + 4);
    const std::size_t body = at + 8;
    // Cannot wrap around: the loop condition guarantees the 8 header bytes before body.
    const std::size_t available = bytes.size() - body;
    if (id == "fmt ") {
      if (size < 16 || available < 16)
        return fail("Short format chunk in WAV data.", ErrorKind::InvalidInput);
      std::uint16_t tag = read_u16(bytes, body);
      // In the extensible form the real encoding tag is the first two bytes of the sub-format
      // field, 24 bytes into the chunk.
      if (tag == 0xFFFE && size >= 40 && available >= 40)
        tag = read_u16(bytes, body + 24);  // extensible
      wav.channels = read_u16(bytes, body + 2);
      wav.sample_rate = read_u32(bytes, body + 4);
      wav.bits_per_sample = read_u16(bytes, body + 14);
      wav.is_float = tag == 3;
      if (tag != 1 && tag != 3)
        return fail("Unsupported encoding in WAV data.", ErrorKind::InvalidInput);
      const bool known = wav.is_float ? wav.bits_per_sample == 32
                                      : (wav.bits_per_sample == 8 || wav.bits_per_sample == 16 ||
                                         wav.bits_per_sample == 24 || wav.bits_per_sample == 32);
      // Zero channels would make the frame size 0, and the remainder taken for the data chunk
      // would divide by it.
      if (!known || wav.channels == 0) {
        return fail("Unsupported sample layout in WAV data.", ErrorKind::InvalidInput);
      }
      if (wav.sample_rate < kMinWavSampleRate || wav.sample_rate > kMaxWavSampleRate) {
        return fail("Unsupported sample rate in WAV data.", ErrorKind::InvalidInput);
      }
      have_format = true;
    } else if (id == "data") {
      if (!have_format)
        return fail("Data before the format chunk in WAV data.", ErrorKind::InvalidInput);
      // A declared size beyond the end is cut to the bytes present, so a truncated file still
      // gives its samples.
      const std::size_t length = std::min<std::size_t>(size, available);
      const std::size_t frame = static_cast<std::size_t>(wav.channels) * (wav.bits_per_sample / 8);
      // Keeps whole frames only: 16-bit stereo has 4-byte frames, so 10 bytes are cut to 8.
      wav.samples.assign(bytes.substr(body, length - length % frame));
      return wav;
    }
    if (size > available) break;
    // Chunks are padded to an even length: a size of 5 moves on by 5 + 1 past the body.
    at = body + size + (size & 1);
  }
  return fail("Missing data chunk in WAV data.", ErrorKind::InvalidInput);
}

std::vector<float> mono_samples(const WavData& wav) {
  const std::size_t width = wav.bits_per_sample / 8;
  const std::size_t frame = width * wav.channels;
  std::vector<float> out;
  // A frame size of 0, as with no channels, would divide by zero below and keep the loop from
  // advancing.
  if (frame == 0) return out;
  out.reserve(wav.samples.size() / frame);
  const std::string_view bytes = wav.samples;
  auto sample = [&](std::size_t at) -> float {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    switch (wav.bits_per_sample) {
      case 8:
        // 8-bit samples are unsigned with silence at 128: 0 gives -1.0 and 128 gives 0.0.
        return (static_cast<float>(p[0]) - 128.0F) / 128.0F;
      case 16:
        return static_cast<float>(static_cast<std::int16_t>(read_u16(bytes, at))) / 32768.0F;
      case 24: {
        // The three bytes fill the top of the word so that their sign bit becomes bit 31; shifting
        // right by 8 then carries the sign down. Bytes FF FF FF give -256, then -1.
        const std::int32_t value = static_cast<std::int32_t>(
            (static_cast<std::uint32_t>(p[0]) << 8) | (static_cast<std::uint32_t>(p[1]) << 16) |
            (static_cast<std::uint32_t>(p[2]) << 24));
        return static_cast<float>(value >> 8) / 8388608.0F;
      }
      default: {
        const std::uint32_t raw = read_u32(bytes, at);
        if (wav.is_float) {
          float value = 0;
          std::memcpy(&value, &raw, sizeof value);
          return value;
        }
        // Divides as double, because a float cannot hold every 32-bit integer exactly.
        return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(raw)) /
                                  2147483648.0);
      }
    }
  };
  for (std::size_t at = 0; at + frame <= bytes.size(); at += frame) {
    float sum = 0;
    for (std::size_t c = 0; c < wav.channels; ++c)
      sum += sample(at + c * width);
    // The average keeps the mix within the range of its channels: 1.0 and 0.5 give 0.75.
    out.push_back(sum / static_cast<float>(wav.channels));
  }
  return out;
}

std::string encode_wav_f32_mono(std::span<const float> samples, std::uint32_t sample_rate) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // Counts everything after this field: 4 for "WAVE", 24 for the format chunk, 8 for the data
  // header, then the samples. One sample gives 40 in a file of 48 bytes.
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 3);
  put_u16(out, 1);
  put_u32(out, sample_rate);
  // Bytes per second: one channel of 4-byte samples, so a rate of 16000 gives 64000.
  put_u32(out, sample_rate * 4);
  put_u16(out, 4);
  put_u16(out, 32);
  out += "data";
  put_u32(out, data_bytes);
  const std::size_t at = out.size();
  out.resize(at + data_bytes);
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (data_bytes != 0) std::memcpy(out.data() + at, samples.data(), data_bytes);
  return out;
}

}  // namespace torvel::platform
