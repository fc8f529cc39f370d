#pragma once

// Parakeet TDT inference: preprocessor, encoder and a greedy decoding loop over the
// decoder-joint network, one step per run.

#include <span>

#include "transcription/parakeet_model.h"
#include "transcription/parakeet_text.h"
#include "transcription/speech_engine_error.h"

namespace torvel::transcription {

// 16 kHz mono samples (0.25 s of silence is put in front) → text and sentence segments.
SpeechResult<TranscriptionResult> transcribe_samples(const ParakeetModel& model,
                                                     std::span<const float> samples);

}  // namespace torvel::transcription
