#pragma once

// What log lines may say about dictated text: a fingerprint instead of the text, and error details
// shortened to one line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvel::insertion {

// "chars={} bytes={} words={} hash={:016x}": scalar values, UTF-8 bytes, white-space separated
// words and SipHash-1-3 (zero key) over the text followed by one 0xFF byte.
std::string text_log_fingerprint(std::string_view text);
// The fingerprint, except for text meant for a password field, of which a log line says nothing
// at all (a length and a hash would help guess it): "hidden".
std::string text_log_fingerprint_for(std::string_view text, bool password_field);

// White-space runs become one space, ends trimmed; past 240 bytes the text is cut on a character
// boundary and "..." added.
std::string truncate_for_log(std::string_view text);

// An optional text for a log line: None, or the text in double quotes.
std::string optional_for_log(const std::optional<std::string>& text);

// Words separated by Unicode white space (views into the text), and their number.
std::vector<std::string_view> split_words(std::string_view text);
std::size_t count_words(std::string_view text);

}  // namespace torvel::insertion
