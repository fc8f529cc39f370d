// The one WAV reader of the program and the devtool: the rates and layouts it takes, and the
// samples it gives.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "platform/wav_data.h"

namespace torvel::platform {
namespace {

// Appends the lowest `bytes` bytes of the value, lowest first, as WAV headers need: 16000 (0x3E80)
// in two bytes becomes 80 3E. More than 4 bytes would shift past the width of the value.
void put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A PCM (format 1) or float (format 3) file whose data chunk holds `data` as given.
std::string wav_file(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                     std::uint16_t bits, const std::string& data) {
  std::string out = "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8 for
  // the data header make 36, plus the data.
  put(out, 36 + static_cast<std::uint32_t>(data.size()), 4);
  out += "WAVEfmt ";
  // Length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2.
  put(out, 16, 4);
  put(out, format, 2);
  put(out, channels, 2);
  put(out, rate, 4);
  // Bytes per second, then bytes per frame: 16-bit stereo at 16000 gives 64000 and 4.
  put(out, rate * channels * bits / 8, 4);
  put(out, channels * bits / 8, 2);
  put(out, bits, 2);
  out += "data";
  put(out, static_cast<std::uint32_t>(data.size()), 4);
  return out + data;
}

// Both limits are inclusive: 8000 and 384000 are read, 7999 and 384001 are not.
TEST(WavData, RefusesSampleRatesNoMicrophoneRecords) {
  const std::vector<float> samples(16, 0.25F);
  struct Case {
    std::uint32_t rate;
    bool read;
  };
  for (const Case& c :
       {Case{0, false}, Case{1, false}, Case{7999, false}, Case{8000, true}, Case{44100, true},
        Case{384000, true}, Case{384001, false}, Case{0xFFFFFFFF, false}}) {
    // The encoder writes whatever rate it is given, so the refusal has to come from the parser.
    auto wav = parse_wav(encode_wav_f32_mono(samples, c.rate));
    EXPECT_EQ(wav.has_value(), c.read) << c.rate;
    if (!wav) {
      EXPECT_EQ(wav.error().message, "Unsupported sample rate in WAV data.") << c.rate;
    }
  }
  // The files fuzzing found: tiny files claiming a rate of 0 or 1 sample a second.
  for (const char* name : {"sample-rate-0.wav", "sample-rate-1.wav"}) {
    auto bytes =
        read_file(std::filesystem::path(TORVEL_TEST_SOURCE_DIR) / "tests/fixtures/fuzz/wav" / name);
    ASSERT_TRUE(bytes) << name;
    auto wav = parse_wav(*bytes);
    ASSERT_FALSE(wav) << name;
    EXPECT_EQ(wav.error().message, "Unsupported sample rate in WAV data.");
  }
}

TEST(WavData, MixesEveryLayoutDownToMonoFloats) {
  struct Case {
    const char* name;
    std::uint16_t format;
    std::uint16_t channels;
    std::uint16_t bits;
    std::string data;
    std::vector<float> mono;
  };
  std::string float_data;
  for (float value : {0.5F, -0.25F}) {
    std::uint32_t raw = 0;
    // Copies the bit pattern of the float, so that `put` can write it byte by byte.
    std::memcpy(&raw, &value, sizeof raw);
    put(float_data, raw, 4);
  }
  // Lengths are passed because the data contains zero bytes. 8-bit samples are unsigned around
  // 0x80, so 0xC0 is 64/128 = 0.5; wider ones are signed, so 0x4000 is 16384/32768 = 0.5. Stereo
  // frames are averaged: 0.5 and -0.5 give 0.
  const std::vector<Case> cases = {
      {"8-bit", 1, 1, 8, std::string("\x80\xC0\x00", 3), {0.0F, 0.5F, -1.0F}},
      {"16-bit stereo",
       1,
       2,
       16,
       std::string("\x00\x40\x00\xC0\x00\x20\x00\x20", 8),
       {0.0F, 0.25F}},
      {"24-bit", 1, 1, 24, std::string("\x00\x00\x40\x00\x00\xC0", 6), {0.5F, -0.5F}},
      {"32-bit", 1, 1, 32, std::string("\x00\x00\x00\x40\x00\x00\x00\xC0", 8), {0.5F, -0.5F}},
      {"float", 3, 1, 32, float_data, {0.5F, -0.25F}},
      // A trailing part of a frame is no sample.
      {"16-bit with a stray byte", 1, 1, 16, std::string("\x00\x40\x01", 3), {0.5F}},
  };
  for (const Case& c : cases) {
    auto wav = parse_wav(wav_file(c.format, c.channels, 16000, c.bits, c.data));
    ASSERT_TRUE(wav) << c.name << ": " << wav.error().message;
    const std::vector<float> mono = mono_samples(*wav);
    // Stops on a wrong count before the loop indexes both vectors; the stray-byte row must give
    // one sample from its 3 bytes.
    ASSERT_EQ(mono.size(), c.mono.size()) << c.name;
    for (std::size_t i = 0; i < mono.size(); ++i)
      EXPECT_FLOAT_EQ(mono[i], c.mono[i]) << c.name << " " << i;
  }
}

}  // namespace
}  // namespace torvel::platform
