/*
 * Groups timed pieces into words, then words into sentences. A piece that begins with a space or
 * the word marker starts a new word, and a word holding ".", "!" or "?" ends a sentence. The
 * close_word and close_sentence helpers flush the group collected so far and do nothing when it is
 * empty, so each is called once more after its loop for the remainder.
 */
#include <algorithm>
#include <string_view>

#include "core/text.h"
#include "transcription/parakeet_text.h"

namespace torvel::transcription {
namespace {

constexpr std::string_view kWordMarker = "\u2581";

struct TimedToken {
  std::string text;
  float start = 0;
  float end = 0;
  bool whitespace_only = false;
};

struct TimedWord {
  std::string text;
  float start = 0;
  float end = 0;
};

// Needs a non-empty list, as front and back are read unchecked; close_word makes sure of that.
TimedWord merge_word_tokens(const std::vector<TimedToken>& tokens) {
  std::string text;
  for (const auto& token : tokens) {
    std::string_view piece = token.text;
    if (piece.size() > 2 && piece.starts_with(kWordMarker)) {
      piece.remove_prefix(kWordMarker.size());
    } else if (piece.starts_with(' ')) {
      piece.remove_prefix(1);
    }
    text += piece;
  }
  return TimedWord{std::string(trim(text)), tokens.front().start, tokens.back().end};
}

}  // namespace

std::vector<TranscriptionSegment> build_segments(std::span<const std::string> pieces,
                                                 std::span<const float> times) {
  if (pieces.empty() || times.empty()) return {};
  const std::size_t count = std::min(pieces.size(), times.size());
  std::vector<TimedToken> tokens;
  for (std::size_t i = 0; i < count; ++i) {
    // A token lasts until the next time, and the last one gets 0.05 s: times 0.40 and 0.64 give
    // 0.40 to 0.64 and 0.64 to 0.69.
    const float end = i + 1 < times.size() ? times[i + 1] : times[i] + 0.05F;
    tokens.push_back(TimedToken{pieces[i], times[i], end, trim(pieces[i]).empty()});
  }
  std::vector<TimedWord> words;
  std::vector<TimedToken> current;
  auto close_word = [&] {
    if (current.empty()) return;
    auto word = merge_word_tokens(current);
    // A word made of nothing but a marker merges to empty text and is dropped.
    if (!word.text.empty()) words.push_back(std::move(word));
    current.clear();
  };
  for (const auto& token : tokens) {
    if (token.whitespace_only) continue;
    if (token.text.starts_with(' ') || token.text.starts_with(kWordMarker)) close_word();
    current.push_back(token);
  }
  close_word();

  std::vector<TranscriptionSegment> segments;
  // Points into words, which no longer grows, so the pointers stay valid.
  std::vector<const TimedWord*> sentence;
  auto close_sentence = [&] {
    if (sentence.empty()) return;
    TranscriptionSegment segment{sentence.front()->start, sentence.back()->end, {}};
    for (std::size_t i = 0; i < sentence.size(); ++i) {
      if (i > 0) segment.text += ' ';
      segment.text += sentence[i]->text;
    }
    // Takes off the leading silence: a start of 0.40 becomes 0.15, while 0.10 is held at 0.
    segment.start = std::max(segment.start - 0.25F, 0.0F);
    segment.end = std::max(segment.end - 0.25F, 0.0F);
    segments.push_back(std::move(segment));
    sentence.clear();
  };
  for (const auto& word : words) {
    sentence.push_back(&word);
    if (word.text.find_first_of(".!?") != std::string::npos) close_sentence();
  }
  close_sentence();
  return segments;
}

}  // namespace torvel::transcription
