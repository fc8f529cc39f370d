#pragma once

// WAV files the devtool's speech and dictation commands read.

#include <filesystem>

#include "core/result.h"
#include "transcription/resample.h"

namespace torvel::devtool {

// PCM (8, 16, 24, 32-bit) or 32-bit float WAV, any channel count (mixed down to mono), at its own
// rate within what a microphone records.
Result<transcription::RecordedAudio> read_wav(const std::filesystem::path& path);

}  // namespace torvel::devtool
