#pragma once

// A Parakeet TDT model directory loaded into memory: three ONNX sessions and the vocabulary.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "transcription/onnx_session.h"
#include "transcription/speech_engine_error.h"

namespace torvel::transcription {

struct ParakeetModel {
  OnnxSession preprocessor;
  OnnxSession encoder;
  OnnxSession decoder_joint;
  std::vector<std::string> vocab;
  std::size_t vocab_size = 0;
  std::int32_t blank_idx = 0;
};

// The encoder and decoder files are looked for under the same names the health check accepts
// (the int8 file first); the preprocessor is "nemo128.onnx" and the vocabulary "vocab.txt".
SpeechResult<ParakeetModel> load_parakeet_model(const std::filesystem::path& directory);

}  // namespace torvel::transcription
