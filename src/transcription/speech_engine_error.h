#pragma once

// The error of the local speech engines' loading and inference, with the three display forms
// users see after the dispatch's own prefix.

#include <expected>
#include <string>

#include "core/result.h"

namespace torvel::transcription {

enum class SpeechEngineErrorKind {
  ModelNotFound,  // holds a path
  Inference,      // holds the engine's message
  Io,             // holds the I/O error's own text
};

struct SpeechEngineError {
  SpeechEngineErrorKind kind = SpeechEngineErrorKind::Inference;
  std::string detail;

  // "model not found: <path>", "inference error: <text>" or the I/O text itself.
  std::string display() const;
  bool operator==(const SpeechEngineError&) const = default;
};

template <typename T>
using SpeechResult = std::expected<T, SpeechEngineError>;

inline std::unexpected<SpeechEngineError> inference_error(std::string text) {
  return std::unexpected(SpeechEngineError{SpeechEngineErrorKind::Inference, std::move(text)});
}

}  // namespace torvel::transcription
