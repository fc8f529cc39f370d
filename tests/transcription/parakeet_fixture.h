#pragma once

// Writes tiny generated Parakeet model folders with Debian's Python and python3-onnx. The models
// decode a scripted token sequence whatever the audio: see fixtures/make_parakeet_models.py.

#include <filesystem>
#include <string>
#include <vector>

namespace torvel::testing {

// Runs the generator into `folder` with extra options ("--plain", "--omit", "features", ...).
// Fails the calling test (and returns false) when it cannot.
bool write_parakeet_models(const std::filesystem::path& folder,
                           const std::vector<std::string>& options = {});

}  // namespace torvel::testing
