/*
 * Cleans text by replacing NULs or trimming, with absent values staying absent, and counts words
 * in one pass over the decoded characters.
 */
#include "history/text_rules.h"

namespace torvel::history {

std::string without_nul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') {
      // One NUL byte becomes three bytes of UTF-8, so the result can outgrow the reserved size.
      append_utf8(out, kReplacementCharacter);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> optional_without_nul(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return without_nul(*text);
}

std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::uint64_t count_history_words(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  std::size_t offset = 0;
  while (offset < text.size()) {
    auto decoded = decode_utf8(text, offset);
    offset += decoded.length;
    // Invalid bytes are not white space, so they begin or continue a word: "a", 0xFF, "b" counts
    // as 1.
    bool white = decoded.valid && is_whitespace(decoded.code_point);
    if (!white && !in_word) ++words;
    in_word = !white;
  }
  return words;
}

}  // namespace torvel::history
