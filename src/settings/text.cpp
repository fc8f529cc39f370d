/*
 * Trims, collapses and compares text for the settings layer. The white-space functions step
 * through the bytes by way of decode_at, forwards from the start and, when trimming the tail,
 * backwards from the end. Bytes that do not decode are treated as ordinary text and kept. Case
 * folding works byte by byte and touches ASCII letters only.
 */
#include "settings/text.h"

#include <cstdint>
#include <optional>

namespace torvel::settings {
namespace {

struct Decoded {
  char32_t code_point;
  size_t length;
};

// Decodes one UTF-8 sequence at `pos`; nothing when the bytes there are not well-formed.
std::optional<Decoded> decode_at(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return Decoded{lead, 1};
  size_t length = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 80 89 gives 0x02, then 0x80, then 0x2009, the thin
    // space.
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  return Decoded{value, length};
}

// Length of the white-space character starting at `pos`, or 0.
size_t white_space_length_at(std::string_view text, size_t pos) {
  auto decoded = decode_at(text, pos);
  if (decoded && is_unicode_white_space(decoded->code_point)) return decoded->length;
  return 0;
}

// Length of the white-space character ending just before `end`, or 0.
size_t white_space_length_before(std::string_view text, size_t end) {
  // Starts one to four bytes back are tried until a sequence ends exactly at `end`. For E3 80 80
  // the first two tries hit continuation bytes and the third finds U+3000, so the result is 3.
  for (size_t length = 1; length <= 4 && length <= end; ++length) {
    size_t start = end - length;
    auto decoded = decode_at(text, start);
    if (decoded && decoded->length == length) {
      return is_unicode_white_space(decoded->code_point) ? length : 0;
    }
  }
  return 0;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = white_space_length_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t length = white_space_length_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string collapse_white_space(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  bool pending_space = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t length = white_space_length_at(text, pos);
    if (length > 0) {
      // A leading run leaves no space because the result is still empty, and a trailing run stays
      // pending and is dropped: "  a \t b " becomes "a b".
      pending_space = !result.empty();
      pos += length;
      continue;
    }
    if (pending_space) {
      result.push_back(' ');
      pending_space = false;
    }
    auto decoded = decode_at(text, pos);
    // A byte that does not decode is copied alone, so the loop always moves on.
    size_t step = decoded ? decoded->length : 1;
    result.append(text.substr(pos, step));
    pos += step;
  }
  return result;
}

std::string ascii_lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // Folding keeps the length, so unequal sizes settle the answer before any copy is made.
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace torvel::settings
