#pragma once

// Plays short WAV files in the background (the feedback sounds).

#include <filesystem>
#include <memory>

#include "core/result.h"

namespace torvel::platform {

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Starts playing and returns at once; the error says why the file cannot be played.
  virtual Result<void> play_file_async(const std::filesystem::path& path) = 0;
};

// libpulse playback on a background thread per sound.
std::unique_ptr<SoundOutput> make_pulse_sound_output();

}  // namespace torvel::platform
