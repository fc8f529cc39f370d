#include "wav_input.h"

#include <fmt/format.h>

#include "core/file_io.h"
#include "platform/wav_data.h"

namespace torvel::devtool {

Result<transcription::RecordedAudio> read_wav(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return fail(bytes.error());
  // The same reader as the program's own sounds, with the same limits on what a file may claim.
  auto wav = platform::parse_wav(*bytes);
  if (!wav) {
    if (!bytes->starts_with("RIFF")) {
      return fail(path.string() + " is not a WAV file.", ErrorKind::InvalidInput);
    }
    return fail(fmt::format("{}: {}", path.string(), wav.error().message), ErrorKind::InvalidInput);
  }
  transcription::RecordedAudio audio;
  audio.sample_rate = wav->sample_rate;
  audio.samples = platform::mono_samples(*wav);
  return audio;
}

}  // namespace torvel::devtool
