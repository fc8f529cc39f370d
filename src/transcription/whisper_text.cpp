/*
 * Reduces raw transcript text to one line and checks that segment strings are UTF-8. The two
 * functions share no state; the check reports the first invalid place and changes nothing.
 */
#include "transcription/whisper_text.h"

#include <fmt/format.h>

#include <vector>

#include "core/text.h"

namespace torvel::transcription {

std::string clean_whisper_text(std::string_view raw) {
  std::vector<std::string> kept;
  while (true) {
    const auto newline = raw.find('\n');
    std::string_view line = trim(raw.substr(0, newline));
    if (!line.empty() && !line.starts_with("whisper_") && !line.starts_with("system_info:")) {
      const auto bracket = line.find(']');
      // The arrow must stand before the first closing bracket: "[00:00.000 --> 00:02.000] Hello"
      // becomes "Hello", while "[music] a --> b" stays whole.
      if (bracket != std::string_view::npos &&
          line.substr(0, bracket + 1).find("-->") != std::string_view::npos) {
        line = trim(line.substr(bracket + 1));
      }
      if (!line.empty()) kept.emplace_back(line);
    }
    // Tested after the line was handled, so a last line without a newline is kept too.
    if (newline == std::string_view::npos) break;
    raw.remove_prefix(newline + 1);
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += kept[i];
  }
  return std::string(trim(joined));
}

std::optional<std::string> whisper_utf8_error(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto decoded = decode_utf8(text, pos);
    if (decoded.valid) {
      pos += decoded.length;
      continue;
    }
    if (pos + decoded.length >= text.size() && decoded.length < 4) {
      // The text ends inside a sequence that could still have been completed.
      const auto lead = static_cast<unsigned char>(text[pos]);
      // The lead byte tells the full length. With E2 82 as the last two bytes, 3 are needed and 2
      // remain, so the message gives the index without a length.
      const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
      if (needed > text.size() - pos) {
        return fmt::format("Invalid UTF-8 detected in a string from Whisper. Index: {}.", pos);
      }
    }
    return fmt::format("Invalid UTF-8 detected in a string from Whisper. Index: {}, Length: {}.",
                       pos, decoded.length);
  }
  return std::nullopt;
}

}  // namespace torvel::transcription
