/*
 * Decodes, encodes, checks and repairs UTF-8. decode_utf8 holds the rules for what is well-formed,
 * and the validating, repairing and counting loops rely on it, using ascii_run to skip plain
 * stretches quickly. Those loops take an ASCII run, stop if the text is used up, then decode one
 * sequence and advance by its length, so they agree on where each character or invalid part ends.
 */
#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace torvel {
namespace {

// The top bit of each of eight bytes. A byte is ASCII when that bit is clear, so the test does not
// depend on byte order.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Bytes from `pos` on that are plain ASCII, checked eight at a time.
std::size_t ascii_run(std::string_view text, std::size_t pos) {
  const std::size_t start = pos;
  while (pos + 8 <= text.size()) {
    // Copied with memcpy because the text may start at any address, and reading it through a wider
    // pointer would break alignment and aliasing rules.
    std::uint64_t block;
    std::memcpy(&block, text.data() + pos, 8);
    if ((block & kHighBits) != 0) break;
    pos += 8;
  }
  // Finishes the last bytes under eight, and also counts the ASCII bytes that precede the first
  // other one in a block that failed the test.
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80)
    ++pos;
  return pos - start;
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

DecodedCodePoint decode_utf8(std::string_view text, std::size_t pos) {
  // Length 0 marks the end; a loop must test its position first, or it would never advance.
  if (pos >= text.size()) return {kReplacementCharacter, 0, false};
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t needed;
  char32_t value;
  // Bounds for the next continuation byte. Some leads narrow them for the first one only.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  // C0 and C1 could only start overlong forms, so they fall to the last branch with stray
  // continuation bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;  // no overlong forms
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;  // nothing past U+10FFFF
  } else {
    return {kReplacementCharacter, 1, false};
  }

  std::size_t length = 1;
  for (std::size_t i = 0; i < needed; ++i) {
    if (pos + length >= text.size()) return {kReplacementCharacter, length, false};
    const auto byte = static_cast<unsigned char>(text[pos + length]);
    // The offending byte is not consumed, as it may start the next character: E2 82 41 gives
    // U+FFFD of length 2, then "A".
    if (byte < lower || byte > upper) return {kReplacementCharacter, length, false};
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC ("€").
    value = (value << 6) | (byte & 0x3F);
    ++length;
  }
  return {value, length, true};
}

DecodedCodePoint decode_utf8_before(std::string_view text, std::size_t end) {
  if (end == 0 || end > text.size()) return {kReplacementCharacter, 0, false};
  std::size_t start = end - 1;
  // A character is at most four bytes: look back over up to three continuation bytes.
  while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  DecodedCodePoint decoded = decode_utf8(text, start);
  // The sequence must end exactly at `end`. In "a" followed by a stray 80, the search backs up to
  // "a", whose length 1 falls short, so the 80 alone is reported as invalid.
  if (decoded.valid && start + decoded.length == end) return decoded;
  return {kReplacementCharacter, 1, false};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacementCharacter;
  if (cp > 0x10FFFF) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00E9 gives C3 A9: the upper bits 3 go into the lead, the low six, 0x29, into the
    // continuation.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string encode_utf8(char32_t code_point) {
  std::string out;
  append_utf8(out, code_point);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    pos += ascii_run(bytes, pos);
    if (pos >= bytes.size()) break;
    const DecodedCodePoint decoded = decode_utf8(bytes, pos);
    if (!decoded.valid) return false;
    pos += decoded.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first guess: a single invalid byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t run = ascii_run(bytes, pos);
    out.append(bytes.substr(pos, run));
    pos += run;
    if (pos >= bytes.size()) break;
    const DecodedCodePoint decoded = decode_utf8(bytes, pos);
    if (decoded.valid) {
      out.append(bytes.substr(pos, decoded.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    pos += decoded.length;
  }
  return out;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t run = ascii_run(text, pos);
    count += run;
    pos += run;
    if (pos >= text.size()) break;
    pos += decode_utf8(text, pos).length;
    ++count;
  }
  return count;
}

std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // text[cut] is the first byte dropped, and it exists because the text is longer than max_bytes.
  // While it continues a character, the cut moves back: "aé" cut to 2 bytes gives "a".
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut])))
    --cut;
  return text.substr(0, cut);
}

}  // namespace torvel
