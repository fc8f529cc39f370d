#pragma once

// The character-level Unicode facts the clean-up needs, with ASCII answered inline for speed and
// everything else passed to the shared helpers of core/text.h.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.h"

namespace torvel::text_cleanup {

struct DecodedChar {
  char32_t code = 0;
  std::size_t length = 0;  // bytes taken; an invalid byte is taken alone as U+FFFD
};

// Decodes the character that starts at `at` (which must be inside the text).
DecodedChar decode_utf8(std::string_view text, std::size_t at);
// Decodes the character that ends just before `end` (which must be greater than 0).
DecodedChar decode_utf8_before(std::string_view text, std::size_t end);
void append_utf8(std::string& out, char32_t code);

// The White_Space property.
bool is_white_space(char32_t c);
// The Alphabetic property.
bool is_alphabetic(char32_t c);
// General categories Nd, Nl and No.
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);
// The Uppercase property.
bool is_uppercase(char32_t c);

// Full Unicode case mappings of one character, out of context (may give several characters).
void append_lowercase(std::string& out, char32_t c);
void append_uppercase(std::string& out, char32_t c);
std::string to_uppercase(std::string_view text);

constexpr bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
// ASCII case of one byte; whole texts: torvel::ascii_lower and equals_ignore_ascii_case.
constexpr char ascii_lower_char(char c) {
  return torvel::ascii_lower(c);
}

// Unicode white space removed at one or both ends (views into the same text).
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);

// True when the text holds only Unicode white space (or nothing).
bool is_all_white_space(std::string_view text);

}  // namespace torvel::text_cleanup
