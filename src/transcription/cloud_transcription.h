#pragma once

// Cloud transcription through the product's web service (Elvar): the recording goes up as a
// 16 kHz WAV in a multipart form with the chosen cloud model, its length, the language and up to
// 100 dictionary terms.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "settings/app_settings.h"
#include "transcription/resample.h"

namespace torvel::transcription {

struct TranscriptionOutput;

// "fast", "balanced" or "legacy" from `defaultModelPath` (an "elvar:" prefix is taken off).
std::string choose_elvar_transcription_model(std::string_view default_model_path);
// Seconds with at most three decimals and no trailing zeros ("2.5", "3"); nothing when unknown.
std::optional<std::string> elvar_audio_seconds(const RecordedAudio& audio);
// The lower-cased language code when it is "xx", "xxx", "xx-yy" or "xxx-yy"; else nothing.
std::optional<std::string> elvar_language_field(std::string_view language);
// Dictionary terms (a replacement's `to`, a vocabulary word), trimmed, unique without case, at
// most 80 characters, without line breaks or angle brackets; at most 100.
std::vector<std::string> collect_elvar_keywords(
    const std::vector<settings::UserDictionaryEntry>& dictionary);

Result<TranscriptionOutput> transcribe_with_elvar(const RecordedAudio& audio,
                                                  const settings::AppSettings& settings);

}  // namespace torvel::transcription
