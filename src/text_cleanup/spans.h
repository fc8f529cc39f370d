#pragma once

// Protected spans: code, quotations, web and e-mail addresses and file paths are hidden behind
// placeholders while the rules and the dictionary run, then put back exactly as they were.
//
// A placeholder is U+E000, the span's index in decimal, U+E001. Text that already holds either of
// those two private-use characters has each of them hidden behind a placeholder of its own first,
// so dictated text can never be mistaken for a placeholder and always comes back unchanged.

#include <string>
#include <string_view>
#include <vector>

namespace torvel::text_cleanup {

inline constexpr std::string_view kPlaceholderOpen = "\xEE\x80\x80";   // U+E000
inline constexpr std::string_view kPlaceholderClose = "\xEE\x80\x81";  // U+E001

struct ProtectedText {
  std::string text;                // with placeholders
  std::vector<std::string> spans;  // the hidden texts, by index
};

ProtectedText protect_spans(std::string_view text);
std::string restore_spans(std::string_view text, const std::vector<std::string>& spans);

// The byte ranges [start, end) of the placeholder characters in a text: each from a U+E000 to the
// next U+E001.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
};
std::vector<ByteRange> placeholder_ranges(std::string_view text);

// The byte ranges of code, web and e-mail addresses and file paths in plain text (quotations are
// ordinary prose here): text whose every character matters to a machine. Ranges may overlap.
std::vector<ByteRange> machine_text_ranges(std::string_view text);

}  // namespace torvel::text_cleanup
