#pragma once

// The dictation state `dispatch` runs the program's commands on. The sound server is the real one
// (or, with a WAV file, a stand-in microphone that hears that file); without a display the
// desktop is a stand-in too: one text window in front that takes pastes and answers copies, so
// the dictation, pending-text, retry and picker commands run from a shell.

#include <filesystem>
#include <memory>
#include <optional>

#include "dictation/dictation_context.h"

namespace torvel::devtool {

struct DevtoolPlatform {
  // Every recording hears this file instead of the microphone.
  std::optional<std::filesystem::path> microphone_wav;
};

// Installs the stand-in desktop when there is no display (once per process), then builds the
// dictation state over the platform.
Result<std::shared_ptr<dictation::DictationContext>> devtool_dictation(
    const DevtoolPlatform& platform);

}  // namespace torvel::devtool
