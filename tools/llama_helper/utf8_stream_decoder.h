#pragma once

// Incremental UTF-8 decoding of the generated pieces, one byte stream per answer: each malformed
// sequence becomes one U+FFFD (the WHATWG rule), a character split across pieces comes out once
// its last byte has arrived, and a byte-order mark at the very start of the stream is dropped.
// Only the UTF-8 mark is recognised: the output is UTF-8 by construction, so bytes that would
// read as a UTF-16 mark are malformed UTF-8 and are replaced like any other.

#include <cstdint>
#include <string>
#include <string_view>

namespace torvel::llama_helper {

class Utf8StreamDecoder {
 public:
  // Decodes `bytes` and appends every complete character to `out`. Bytes of a character that is
  // still incomplete are held for the next call; they are dropped when decoding ends.
  void decode(std::string_view bytes, std::string& out);

 private:
  void emit(char32_t code_point, std::string& out);

  char32_t code_point_ = 0;
  int bytes_needed_ = 0;
  int bytes_seen_ = 0;
  unsigned char lower_ = 0x80;
  unsigned char upper_ = 0xBF;
  bool at_start_ = true;
};

}  // namespace torvel::llama_helper
