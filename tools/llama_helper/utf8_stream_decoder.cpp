/*
 * Decodes UTF-8 as a byte-at-a-time state machine whose fields outlive each call, so a piece may
 * end in mid-character. A lead byte sets how many continuation bytes must follow and narrows the
 * range of the first.
 */
#include "utf8_stream_decoder.h"

#include "core/text.h"

namespace torvel::llama_helper {

void Utf8StreamDecoder::emit(char32_t code_point, std::string& out) {
  const bool first = at_start_;
  // Cleared by whatever comes out first, even a replacement, so a later U+FEFF is kept as text.
  at_start_ = false;
  if (first && code_point == 0xFEFF) return;  // byte-order mark
  append_utf8(out, code_point);
}

void Utf8StreamDecoder::decode(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (bytes_needed_ == 0) {
      ++i;
      if (byte <= 0x7F) {
        emit(byte, out);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed_ = 1;
        code_point_ = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // Below A0 would be an overlong form; after ED, above 9F would be a surrogate.
        if (byte == 0xE0) lower_ = 0xA0;
        if (byte == 0xED) upper_ = 0x9F;
        bytes_needed_ = 2;
        code_point_ = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // F0 needs 90 or more to reach U+10000, F4 at most 8F to stay within U+10FFFF.
        if (byte == 0xF0) lower_ = 0x90;
        if (byte == 0xF4) upper_ = 0x8F;
        bytes_needed_ = 3;
        code_point_ = byte & 0x07;
      } else {
        emit(kReplacementCharacter, out);
      }
      continue;
    }
    if (byte < lower_ || byte > upper_) {
      // The sequence broke off: one U+FFFD for it, and this byte starts afresh (not consumed).
      code_point_ = 0;
      bytes_needed_ = 0;
      bytes_seen_ = 0;
      lower_ = 0x80;
      upper_ = 0xBF;
      emit(kReplacementCharacter, out);
      continue;
    }
    ++i;
    // The narrowed range binds the second byte only.
    lower_ = 0x80;
    upper_ = 0xBF;
    // E2 82 AC gives 0x2, 0x82, then 0x20AC.
    code_point_ = (code_point_ << 6) | (byte & 0x3F);
    if (++bytes_seen_ == bytes_needed_) {
      const char32_t done = code_point_;
      code_point_ = 0;
      bytes_needed_ = 0;
      bytes_seen_ = 0;
      emit(done, out);
    }
  }
}

}  // namespace torvel::llama_helper
