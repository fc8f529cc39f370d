/*
 * Decodes UTF-8 one character at a time, classifies characters and changes their case. Callers
 * step through a text by adding the byte length that decoding returns. The append functions write
 * onto the end of the caller's string, so a whole text is converted by one decode and one append
 * per character.
 */
#include "text_cleanup/unicode_text.h"

#include "core/text.h"

namespace torvel::text_cleanup {

// ASCII is answered here; everything else goes to the shared Unicode helpers.

DecodedChar decode_utf8(std::string_view text, std::size_t at) {
  auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {byte, 1};
  auto decoded = torvel::decode_utf8(text, at);
  // A length of 0 from the shared decoder is raised to 1, since loops such as the one in
  // to_uppercase add the length and would otherwise stay on the same byte.
  return {decoded.code_point, decoded.length == 0 ? 1 : decoded.length};
}

DecodedChar decode_utf8_before(std::string_view text, std::size_t end) {
  // UTF-8 uses bytes below 0x80 only for whole ASCII characters, so the last byte alone settles
  // this case.
  auto byte = static_cast<unsigned char>(text[end - 1]);
  if (byte < 0x80) return {byte, 1};
  auto decoded = torvel::decode_utf8_before(text, end);
  return {decoded.code_point, decoded.length == 0 ? 1 : decoded.length};
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
    return;
  }
  torvel::append_utf8(out, code);
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return torvel::is_whitespace(c);
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return torvel::is_alphabetic(c);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return torvel::is_numeric(c);
}

bool is_alphanumeric(char32_t c) {
  return is_alphabetic(c) || is_numeric(c);
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return torvel::is_uppercase(c);
}

void append_lowercase(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(ascii_lower_char(static_cast<char>(c)));
    return;
  }
  out.append(torvel::to_lower(torvel::encode_utf8(c)));
}

void append_uppercase(std::string& out, char32_t c) {
  if (c < 0x80) {
    // Lower and upper case ASCII letters lie 32 apart: 'a' is 97 and 'A' is 65.
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c));
    return;
  }
  out.append(torvel::to_upper(torvel::encode_utf8(c)));
}

std::string to_uppercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    DecodedChar ch = decode_utf8(text, i);
    append_uppercase(out, ch.code);
    i += ch.length;
  }
  return out;
}

std::string_view trim_white_space_start(std::string_view text) {
  return torvel::trim_start(text);
}
std::string_view trim_white_space_end(std::string_view text) {
  return torvel::trim_end(text);
}
std::string_view trim_white_space(std::string_view text) {
  return torvel::trim(text);
}

bool is_all_white_space(std::string_view text) {
  return trim_white_space_start(text).empty();
}

}  // namespace torvel::text_cleanup
