#include "wav_input.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/file_io.h"

namespace torvel::devtool {

using transcription::RecordedAudio;

namespace {

std::uint32_t le(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

}  // namespace

Result<RecordedAudio> read_wav(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return fail(bytes.error());
  const std::string_view data = *bytes;
  if (data.size() < 12 || data.substr(0, 4) != "RIFF" || data.substr(8, 4) != "WAVE") {
    return fail(path.string() + " is not a WAV file.", ErrorKind::InvalidInput);
  }
  std::uint32_t format = 0, channels = 0, rate = 0, bits = 0;
  std::size_t at = 12;
  while (at + 8 <= data.size()) {
    const auto id = data.substr(at, 4);
    const std::size_t size = le(data, at + 4, 4);
    const std::size_t body = at + 8;
    if (body + size > data.size() && id != "data") break;
    if (id == "fmt " && size >= 16) {
      format = le(data, body, 2);
      channels = le(data, body + 2, 2);
      rate = le(data, body + 4, 4);
      bits = le(data, body + 14, 2);
    } else if (id == "data") {
      if (channels == 0) break;
      const std::size_t end = std::min(data.size(), body + size);
      const bool pcm16 = format == 1 && bits == 16;
      const bool float32 = format == 3 && bits == 32;
      if (!pcm16 && !float32) {
        return fail("Only 16-bit PCM and 32-bit float WAV files are read.",
                    ErrorKind::InvalidInput);
      }
      const std::size_t frame = channels * (bits / 8);
      RecordedAudio audio;
      audio.sample_rate = rate;
      for (std::size_t f = body; f + frame <= end; f += frame) {
        float sum = 0;
        for (std::uint32_t c = 0; c < channels; ++c) {
          const std::size_t s = f + c * (bits / 8);
          if (pcm16) {
            sum += static_cast<float>(static_cast<std::int16_t>(le(data, s, 2))) / 32768.0F;
          } else {
            const std::uint32_t raw = le(data, s, 4);
            float value = 0;
            std::memcpy(&value, &raw, sizeof value);
            sum += value;
          }
        }
        audio.samples.push_back(sum / static_cast<float>(channels));
      }
      return audio;
    }
    at = body + size + (size & 1);
  }
  return fail(path.string() + " has no audio data.", ErrorKind::InvalidInput);
}

}  // namespace torvel::devtool
