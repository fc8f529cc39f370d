/*
 * Picks the token of one step from its logits, and turns the collected ids and frames into text,
 * pieces and times.
 */
#include "transcription/parakeet_text.h"

#include "core/regex.h"

namespace torvel::transcription {
namespace {

const Regex& token_space_pattern() {
  // Whitespace is dropped at the very start and before anything but a word character. Group 1
  // takes part only for whitespace before a word, which becomes one space: " Hello , world" turns
  // into "Hello, world".
  static const Regex pattern = *Regex::compile(R"(\A\s|\s\B|(\s)\b)");
  return pattern;
}

}  // namespace

std::optional<std::int32_t> choose_token(std::span<const float> logits, std::size_t vocab_size) {
  const std::size_t count = logits.size() > vocab_size ? vocab_size : logits.size();
  if (count == 0) return std::nullopt;
  std::size_t best = 0;
  for (std::size_t i = 1; i < count; ++i) {
    // Logits {1, 3, 3} give 2, or 1 when vocab_size is 2.
    if (logits[i] >= logits[best]) best = i;
  }
  return static_cast<std::int32_t>(best);
}

TimestampedResult decode_tokens(std::span<const std::int32_t> ids,
                                std::span<const std::size_t> frames,
                                const std::vector<std::string>& vocab) {
  TimestampedResult result;
  std::string joined;
  for (const auto id : ids) {
    // Ids without a vocabulary slot, negative ones included, add no text.
    if (id >= 0 && static_cast<std::size_t>(id) < vocab.size()) {
      result.tokens.push_back(vocab[static_cast<std::size_t>(id)]);
      joined += vocab[static_cast<std::size_t>(id)];
    }
  }
  auto replaced = token_space_pattern().replace_all(joined, [](const RegexMatch& match) {
    return match.participated(1) ? std::string(" ") : std::string();
  });
  // If the replacement fails, the joined text is used untidied.
  result.text = replaced ? std::move(*replaced) : std::move(joined);
  for (const auto frame : frames) {
    result.timestamps.push_back(static_cast<float>(frame) * kParakeetFrameSeconds);
  }
  return result;
}

}  // namespace torvel::transcription
