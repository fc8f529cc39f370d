/*
 * Decides in one forward pass whether bytes are well-formed UTF-8, refusing overlong forms,
 * surrogates and code points above U+10FFFF. Empty input is valid.
 */
#include "core/json/utf8.h"

#include <cstdint>
#include <cstring>

namespace torvel::json {

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t chunk;
      std::memcpy(&chunk, s + i, 8);
      // A clear high bit in all eight bytes means pure ASCII; otherwise a single character is
      // checked below and the fast path is tried again.
      if ((chunk & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The bounds test comes first, so a sequence cut off at the end fails without reading past it.
    auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xc0) == 0x80; };
    // Lead bytes c0 and c1 could only encode values below 0x80, so they fall through to the
    // refusal.
    if (c >= 0xc2 && c <= 0xdf) {
      if (!cont(1)) return false;
      i += 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      if (!cont(1) || !cont(2)) return false;
      const unsigned char c1 = s[i + 1];
      if (c == 0xe0 && c1 < 0xa0) return false;  // overlong
      if (c == 0xed && c1 > 0x9f) return false;  // surrogate
      i += 3;
    } else if (c >= 0xf0 && c <= 0xf4) {
      if (!cont(1) || !cont(2) || !cont(3)) return false;
      const unsigned char c1 = s[i + 1];
      if (c == 0xf0 && c1 < 0x90) return false;  // overlong
      if (c == 0xf4 && c1 > 0x8f) return false;  // above U+10FFFF
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace torvel::json
