#include "insertion/log_text.h"

#include <fmt/format.h>

#include "core/siphash.h"
#include "core/text.h"

namespace torvel::insertion {

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = decode_utf8(text, at);
    bool space = is_whitespace(decoded.code_point);
    if (!space && !in_word) ++words;
    in_word = !space;
    at += decoded.length;
  }
  return words;
}

std::string text_log_fingerprint(std::string_view text) {
  return fmt::format("chars={} bytes={} words={} hash={:016x}", count_code_points(text),
                     text.size(), count_words(text),
                     siphash13_zero_key(std::string(text) + '\xFF'));
}

std::string truncate_for_log(std::string_view text) {
  std::string joined;
  bool pending_space = false;
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = decode_utf8(text, at);
    if (is_whitespace(decoded.code_point)) {
      pending_space = !joined.empty();
    } else {
      if (pending_space) joined.push_back(' ');
      pending_space = false;
      joined.append(text.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  if (joined.size() <= 240) return joined;
  std::string cut(truncate_utf8(joined, 240));
  return cut + "...";
}

std::string optional_for_log(const std::optional<std::string>& text) {
  return text ? fmt::format("\"{}\"", *text) : std::string("None");
}

}  // namespace torvel::insertion
