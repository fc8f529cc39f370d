#pragma once

// Pure parts of Parakeet decoding: picking the token of one step, turning token ids into text and
// times, and the sentence segments of an utterance.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace torvel::transcription {

// Seconds per encoder frame.
inline constexpr float kParakeetFrameSeconds = 0.08F;
// Silence put in front of the audio: 0.25 s at 16 kHz.
inline constexpr std::size_t kParakeetLeadingSamples = 4000;
inline constexpr int kMaxTokensPerFrame = 10;

struct TimestampedResult {
  std::string text;
  std::vector<float> timestamps;    // per emitted token, from the start of the padded buffer
  std::vector<std::string> tokens;  // pieces of the tokens that have a vocabulary slot
};

struct TranscriptionSegment {
  float start = 0;
  float end = 0;
  std::string text;
  bool operator==(const TranscriptionSegment&) const = default;
};

struct TranscriptionResult {
  std::string text;
  std::vector<TranscriptionSegment> segments;
};

// The index of the largest of the first `vocab_size` logits (later index wins a tie); nothing
// when there are no logits.
std::optional<std::int32_t> choose_token(std::span<const float> logits, std::size_t vocab_size);

// Pieces joined and their spacing tidied; frame indices turned into seconds.
TimestampedResult decode_tokens(std::span<const std::int32_t> ids,
                                std::span<const std::size_t> frames,
                                const std::vector<std::string>& vocab);

// Tokens merged into words, words into sentences, times moved back by the leading silence.
std::vector<TranscriptionSegment> build_segments(std::span<const std::string> pieces,
                                                 std::span<const float> times);

}  // namespace torvel::transcription
