#pragma once

// UTF-8 and Unicode helpers. Texts are UTF-8 in std::string / std::string_view; code points are
// char32_t. Invalid input never throws: decoders yield U+FFFD for each maximal invalid subpart
// (the WHATWG rule, as browsers and Rust's from_utf8_lossy do).

#include <cstddef>
#include <string>
#include <string_view>

namespace torvel {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct DecodedCodePoint {
  char32_t code_point = kReplacementCharacter;
  std::size_t length = 0;  // bytes consumed; 0 only at the end of the text
  bool valid = false;
};

// Decodes the code point starting at byte `pos`. Invalid bytes give U+FFFD with the length of
// the maximal subpart, so a loop that advances by `length` replaces each one exactly once.
DecodedCodePoint decode_utf8(std::string_view text, std::size_t pos);
// Decodes the code point that ends just before byte `end` (for walking backwards); invalid bytes
// give U+FFFD of length 1.
DecodedCodePoint decode_utf8_before(std::string_view text, std::size_t end);

// Appends the UTF-8 form; surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(char32_t code_point);

bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8, every maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Code points in a text (each replaced invalid subpart counts as one).
std::size_t count_code_points(std::string_view text);
// The longest prefix of at most `max_bytes` bytes that does not split a character.
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes);

// Unicode White_Space (the set Rust's str::trim uses).
bool is_whitespace(char32_t code_point);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Splits at every run of white space, drops the empty pieces and joins the rest with one space.
// Case is untouched; bytes that are not valid UTF-8 count as text.
std::string collapse_white_space(std::string_view text);

// ASCII case: A to Z and a to z only; every other byte stays as it is.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Every byte below 0x80.
bool is_ascii(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Code point properties (ICU).
bool is_alphabetic(char32_t code_point);  // Alphabetic
bool is_numeric(char32_t code_point);     // general categories Nd, Nl, No
bool is_alphanumeric(char32_t code_point);
// Whether any code point of the text is a letter or a digit.
bool has_alphanumeric(std::string_view text);
bool is_uppercase(char32_t code_point);    // Uppercase
bool is_lowercase(char32_t code_point);    // Lowercase
bool is_punctuation(char32_t code_point);  // general categories P*

// Simple (one-to-one) mappings of one code point.
char32_t to_lower(char32_t code_point);
char32_t to_upper(char32_t code_point);
char32_t fold_case(char32_t code_point);

// Full, context-aware mappings of a text under the root locale ("ẞ" and final sigma included).
// Invalid UTF-8 is replaced first.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Simple case folding of every code point: for comparing texts regardless of case.
std::string fold_case(std::string_view text);
// Full case folding ("ß" and "ẞ" become "ss", final sigma becomes σ): for finding one text in
// another regardless of case, where a letter may fold to two. Invalid UTF-8 is replaced first.
std::string full_fold_case(std::string_view text);

}  // namespace torvel
