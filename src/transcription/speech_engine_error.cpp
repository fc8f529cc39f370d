/*
 * Turns a local engine's error into display text, putting a prefix before the detail except for
 * I/O errors.
 */
#include "transcription/speech_engine_error.h"

namespace torvel::transcription {

std::string SpeechEngineError::display() const {
  switch (kind) {
    case SpeechEngineErrorKind::ModelNotFound:
      return "model not found: " + detail;
    case SpeechEngineErrorKind::Inference:
      return "inference error: " + detail;
    case SpeechEngineErrorKind::Io:
      return detail;
  }
  // Reached only if kind holds a value outside the enumerators.
  return detail;
}

}  // namespace torvel::transcription
