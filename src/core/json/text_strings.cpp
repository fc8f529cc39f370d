// Strings: escapes resolved into a reused scratch buffer, UTF-8 checked, control bytes refused.

#include "core/json/text_reader.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "core/json/utf8.h"

namespace torvel::json {

using namespace messages;

namespace {

// Returns -1 for anything but a hex digit, which decode_hex_escape() uses to spot a bad escape.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks the shortest encoding for the code point: U+20AC takes the three-byte branch and becomes
// e2 82 ac. Surrogates are not checked here; parse_escape() combines or refuses them before
// calling.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// Bytes that end a run of plain string content: the closing quote, an escape, a control byte.
bool is_string_special(unsigned char c) {
  return c == '"' || c == '\\' || c < 0x20;
}

// Whether any of eight bytes is special, without looking at them one by one.
bool any_string_special(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  // Taking 0x20 from a byte below it wraps and sets the high bit (0x1f gives 0xff), and ~x drops
  // bytes that had that bit already. A borrow can mark the next higher byte wrongly, but it starts
  // only at a byte that really is below 0x20, so the yes-or-no answer is exact even though the
  // marked position is not.
  const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHigh;
  const std::uint64_t quote = x ^ (kOnes * '"');
  const std::uint64_t backslash = x ^ (kOnes * '\\');
  // The XOR turned each matching byte into zero, and subtracting one from each byte sets the high
  // bit of a zero byte.
  const std::uint64_t zero_quote = (quote - kOnes) & ~quote & kHigh;
  const std::uint64_t zero_backslash = (backslash - kOnes) & ~backslash & kHigh;
  return (below_space | zero_quote | zero_backslash) != 0;
}

// The index of the first special byte at or after `i`, or `size`.
std::size_t skip_plain(const unsigned char* bytes, std::size_t i, std::size_t size) {
  while (i + 8 <= size) {
    std::uint64_t chunk;
    std::memcpy(&chunk, bytes + i, 8);
    // The test tells that a special byte is in the chunk, not where, so the byte loop below finds
    // it. That loop also handles a tail shorter than eight bytes.
    if (any_string_special(chunk)) break;
    i += 8;
  }
  while (i < size && !is_string_special(bytes[i]))
    ++i;
  return i;
}

}  // namespace

bool TextReader::decode_hex_escape(std::uint16_t& out) {
  // Needs index_ <= text_.size(), or the unsigned subtraction would wrap. A cut-off escape moves
  // index_ to the end, so the error is raised there.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fail_here(kEofWhileParsingString);
  }
  int value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_value(static_cast<unsigned char>(text_[index_ + k]));
    if (digit < 0) valid = false;
    // Digits arrive highest first: 00e9 gives 0xe9. The mask keeps a -1 from spreading into the
    // other bits, and `valid` remembers the failure until all four characters are consumed.
    value = (value << 4) | (digit & 0xf);
  }
  index_ += 4;
  if (!valid) return fail_here(kInvalidEscape);
  out = static_cast<std::uint16_t>(value);
  return true;
}

// `index_` stands after the backslash.
bool TextReader::parse_escape() {
  if (index_ >= text_.size()) return fail_here(kEofWhileParsingString);
  const char c = text_[index_++];
  switch (c) {
    case '"':
      scratch_.push_back('"');
      return true;
    case '\\':
      scratch_.push_back('\\');
      return true;
    case '/':
      scratch_.push_back('/');
      return true;
    case 'b':
      scratch_.push_back('\b');
      return true;
    case 'f':
      scratch_.push_back('\f');
      return true;
    case 'n':
      scratch_.push_back('\n');
      return true;
    case 'r':
      scratch_.push_back('\r');
      return true;
    case 't':
      scratch_.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail_here(kInvalidEscape);
  }
  std::uint16_t n1 = 0;
  if (!decode_hex_escape(n1)) return false;
  // A trailing surrogate cannot start a pair, so it is refused before the leading range is tested.
  if (n1 >= 0xdc00 && n1 <= 0xdfff) return fail_here(kLoneLeadingSurrogateInHexEscape);
  if (n1 < 0xd800 || n1 > 0xdbff) {
    append_utf8(scratch_, n1);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (index_ >= text_.size()) return fail_here(kEofWhileParsingString);
  if (text_[index_++] != '\\') return fail_here(kUnexpectedEndOfHexEscape);
  if (index_ >= text_.size()) return fail_here(kEofWhileParsingString);
  if (text_[index_++] != 'u') return fail_here(kUnexpectedEndOfHexEscape);
  std::uint16_t n2 = 0;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xdc00 || n2 > 0xdfff) return fail_here(kLoneLeadingSurrogateInHexEscape);
  // Each half carries ten bits: d83d de00 gives 0x3d << 10 | 0x200 = 0xf600, and adding 0x10000
  // makes U+1F600.
  const char32_t c32 = ((static_cast<char32_t>(n1 - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000;
  append_utf8(scratch_, c32);
  return true;
}

// `index_` stands after the opening quote.
bool TextReader::parse_str(std::string_view& out) {
  scratch_.clear();
  bool copied = false;
  std::size_t start = index_;
  const std::size_t size = text_.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  for (;;) {
    index_ = skip_plain(bytes, index_, size);
    if (index_ == size) return fail_here(kEofWhileParsingString);
    const unsigned char c = bytes[index_];
    if (c == '"') {
      std::string_view result;
      if (!copied) {
        result = text_.substr(start, index_ - start);
      } else {
        scratch_.append(text_.substr(start, index_ - start));
        result = scratch_;
      }
      ++index_;
      // Checked once over the finished string, after the closing quote is consumed.
      if (!is_valid_utf8(result)) return fail_here(kInvalidUnicodeCodePoint);
      out = result;
      return true;
    }
    if (c == '\\') {
      // The plain run before the escape has to be appended first so that the decoded character
      // lands behind it. For ab\tcd, scratch_ receives "ab", then the tab, and "cd" at the closing
      // quote.
      scratch_.append(text_.substr(start, index_ - start));
      copied = true;
      ++index_;
      if (!parse_escape()) return false;
      start = index_;
      continue;
    }
    ++index_;
    return fail_here(kControlCharacterWhileParsingString);
  }
}

bool TextReader::ignore_escape() {
  if (index_ >= text_.size()) return fail_here(kEofWhileParsingString);
  switch (text_[index_++]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u': {
      std::uint16_t ignored = 0;
      return decode_hex_escape(ignored);
    }
    default:
      return fail_here(kInvalidEscape);
  }
}

// Applies the same quote, escape and control-byte rules as parse_str() but builds nothing and does
// not check UTF-8. It must not write to scratch_, where skip_value() keeps its open brackets.
bool TextReader::ignore_str() {
  const std::size_t size = text_.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  for (;;) {
    index_ = skip_plain(bytes, index_, size);
    if (index_ == size) return fail_here(kEofWhileParsingString);
    const unsigned char c = bytes[index_];
    ++index_;
    if (c == '"') return true;
    if (c == '\\') {
      if (!ignore_escape()) return false;
      continue;
    }
    return fail_here(kControlCharacterWhileParsingString);
  }
}

}  // namespace torvel::json
