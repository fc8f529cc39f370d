/*
 * Turns text into short forms for log lines: a fingerprint of counts and a hash, a shortened
 * single line, or a quoted optional. The word splitter supplies the word count in the fingerprint.
 */
#include "insertion/log_text.h"

#include <fmt/format.h>

#include "core/siphash.h"
#include "core/text.h"

namespace torvel::insertion {

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  // npos means that no word is open. For "a  b" the first space closes "a", the second finds
  // nothing open, and "b" is added after the loop, as no white space follows it.
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = decode_utf8(text, at);
    if (is_whitespace(decoded.code_point)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += decoded.length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::size_t count_words(std::string_view text) {
  return split_words(text).size();
}

std::string text_log_fingerprint(std::string_view text) {
  return fmt::format("chars={} bytes={} words={} hash={:016x}", count_code_points(text),
                     text.size(), count_words(text),
                     siphash13_zero_key(std::string(text) + '\xFF'));
}

std::string text_log_fingerprint_for(std::string_view text, bool password_field) {
  return password_field ? std::string("hidden") : text_log_fingerprint(text);
}

std::string truncate_for_log(std::string_view text) {
  std::string joined = collapse_white_space(text);
  // The limit applies after white space is collapsed and does not count the dots, so a result has
  // at most 243 bytes.
  if (joined.size() <= 240) return joined;
  return std::string(truncate_utf8(joined, 240)) + "...";
}

std::string optional_for_log(const std::optional<std::string>& text) {
  // The quotes keep a text that reads None apart from a missing one.
  return text ? fmt::format("\"{}\"", *text) : std::string("None");
}

}  // namespace torvel::insertion
