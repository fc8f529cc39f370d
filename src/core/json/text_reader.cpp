#include "core/json/text_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "core/json/utf8.h"
#include "core/json/value.h"
#include "core/json/wording.h"

namespace torvel::json {

using namespace messages;

namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
  const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHigh;
  const std::uint64_t quote = x ^ (kOnes * '"');
  const std::uint64_t backslash = x ^ (kOnes * '\\');
  const std::uint64_t zero_quote = (quote - kOnes) & ~quote & kHigh;
  const std::uint64_t zero_backslash = (backslash - kOnes) & ~backslash & kHigh;
  return (below_space | zero_quote | zero_backslash) != 0;
}

// The index of the first special byte at or after `i`, or `size`.
std::size_t skip_plain(const unsigned char* bytes, std::size_t i, std::size_t size) {
  while (i + 8 <= size) {
    std::uint64_t chunk;
    std::memcpy(&chunk, bytes + i, 8);
    if (any_string_special(chunk)) break;
    i += 8;
  }
  while (i < size && !is_string_special(bytes[i]))
    ++i;
  return i;
}

}  // namespace

std::string position_suffix(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* data = text.data();
  const char* at = data;
  const char* end = data + offset;
  while (at < end) {
    const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (found == nullptr) break;
    ++line;
    at = static_cast<const char*>(found) + 1;
    line_start = static_cast<std::size_t>(at - data);
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

// ---- failures ----------------------------------------------------------------------------------

bool TextReader::fail_at(std::size_t offset, std::string_view message) {
  if (!failed_) {
    failed_ = true;
    positioned_ = true;
    error_offset_ = std::min(offset, text_.size());
    error_message_ = message;
  }
  return false;
}

bool TextReader::fail_peek(std::string_view message) {
  return fail_at(std::min(text_.size(), index_ + 1), message);
}

bool TextReader::fail_custom(std::string message) {
  if (!failed_) {
    failed_ = true;
    positioned_ = false;
    error_message_ = std::move(message);
  }
  return false;
}

void TextReader::fix_position() {
  if (failed_ && !positioned_) {
    positioned_ = true;
    error_offset_ = index_;
  }
}

Error TextReader::error() const {
  if (!failed_) return Error{"", ErrorKind::InvalidInput};
  if (!positioned_) return Error{error_message_, ErrorKind::InvalidInput};
  return Error{error_message_ + position_suffix(text_, error_offset_), ErrorKind::InvalidInput};
}

// ---- structure ---------------------------------------------------------------------------------

int TextReader::peek_ws() {
  while (index_ < text_.size()) {
    const char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

bool TextReader::enter() {
  if (--remaining_depth_ == 0) return fail_peek(kRecursionLimitExceeded);
  return true;
}

bool TextReader::end_seq() {
  switch (peek_ws()) {
    case ']':
      ++index_;
      return true;
    case ',':
      ++index_;
      if (peek_ws() == ']') return fail_peek(kTrailingComma);
      return fail_peek(kTrailingCharacters);
    case -1:
      return fail_peek(kEofWhileParsingList);
    default:
      return fail_peek(kTrailingCharacters);
  }
}

bool TextReader::end_map() {
  switch (peek_ws()) {
    case '}':
      ++index_;
      return true;
    case ',':
      return fail_peek(kTrailingComma);
    case -1:
      return fail_peek(kEofWhileParsingObject);
    default:
      return fail_peek(kTrailingCharacters);
  }
}

bool TextReader::finish() {
  if (failed_) return false;
  if (peek_ws() >= 0) return fail_peek(kTrailingCharacters);
  return true;
}

Step TextReader::next_key(bool& first, std::string_view& key) {
  if (failed_) return Step::Failed;
  int c = peek_ws();
  if (c == '}') return Step::End;
  if (c == ',' && !first) {
    ++index_;
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) {
      fail_peek(kExpectedObjectCommaOrEnd);
      return Step::Failed;
    }
    first = false;
  } else {
    fail_peek(kEofWhileParsingObject);
    return Step::Failed;
  }
  switch (c) {
    case '"':
      ++index_;
      return parse_str(key) ? Step::Item : Step::Failed;
    case '}':
      fail_peek(kTrailingComma);
      return Step::Failed;
    case -1:
      fail_peek(kEofWhileParsingValue);
      return Step::Failed;
    default:
      fail_peek(kKeyMustBeAString);
      return Step::Failed;
  }
}

bool TextReader::value_colon() {
  if (failed_) return false;
  const int c = peek_ws();
  if (c == ':') {
    ++index_;
    return true;
  }
  if (c < 0) return fail_peek(kEofWhileParsingObject);
  return fail_peek(kExpectedColon);
}

Step TextReader::next_element(bool& first) {
  if (failed_) return Step::Failed;
  int c = peek_ws();
  if (c == ']') return Step::End;
  if (c == ',' && !first) {
    ++index_;
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) {
      fail_peek(kExpectedListCommaOrEnd);
      return Step::Failed;
    }
    first = false;
  } else {
    fail_peek(kEofWhileParsingList);
    return Step::Failed;
  }
  if (c == ']') {
    fail_peek(kTrailingComma);
    return Step::Failed;
  }
  if (c < 0) {
    fail_peek(kEofWhileParsingValue);
    return Step::Failed;
  }
  return Step::Item;
}

// ---- literals and numbers
// ------------------------------------------------------------------------

bool TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return fail_here(kEofWhileParsingValue);
    if (text_[index_++] != expected) return fail_here(kExpectedSomeIdent);
  }
  return true;
}

// `index_` stands after the minus sign of a negative number; `start` is where the number began.
bool TextReader::parse_number(bool positive, std::size_t start, Number& out) {
  const std::size_t size = text_.size();
  if (index_ >= size) return fail_here(kEofWhileParsingValue);
  const auto first = static_cast<unsigned char>(text_[index_++]);
  std::uint64_t significand = 0;
  bool is_float = false;
  bool nonzero = false;
  // Decimal exponent of the first significant digit, to tell overflow from underflow.
  std::int64_t magnitude = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

  if (first == '0') {
    if (is_digit(peek())) return fail_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = first - '0';
    nonzero = true;
    bool overflow = false;
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
      if (!overflow &&
          (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))) {
        overflow = true;
      }
      if (!overflow) significand = significand * 10 + digit;
      ++magnitude;
      ++index_;
    }
    if (overflow) is_float = true;
  } else {
    return fail_here(kInvalidNumber);
  }

  if (peek() == '.') {
    is_float = true;
    ++index_;
    const std::size_t digits_start = index_;
    while (is_digit(peek())) {
      if (!nonzero) {
        --magnitude;
        if (text_[index_] != '0') nonzero = true;
      }
      ++index_;
    }
    if (index_ == digits_start) {
      return fail_peek(index_ < size ? kInvalidNumber : kEofWhileParsingValue);
    }
  }

  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++index_;
    bool positive_exponent = true;
    if (peek() == '+' || peek() == '-') {
      positive_exponent = text_[index_] == '+';
      ++index_;
    }
    if (index_ >= size) return fail_here(kEofWhileParsingValue);
    const auto c = static_cast<unsigned char>(text_[index_++]);
    if (!is_digit(c)) return fail_here(kInvalidNumber);
    std::int32_t exponent = c - '0';
    constexpr std::int32_t kExpMax = std::numeric_limits<std::int32_t>::max();
    while (is_digit(peek())) {
      const int digit = text_[index_] - '0';
      ++index_;
      if (exponent > kExpMax / 10 || (exponent == kExpMax / 10 && digit > kExpMax % 10)) {
        // An exponent beyond 32 bits: infinity is refused, everything else is zero.
        if (nonzero && positive_exponent) return fail_here(kNumberOutOfRange);
        while (is_digit(peek()))
          ++index_;
        out.kind = Number::Kind::Float;
        out.f = positive ? 0.0 : -0.0;
        return true;
      }
      exponent = exponent * 10 + digit;
    }
    magnitude += positive_exponent ? exponent : -static_cast<std::int64_t>(exponent);
  }

  if (!is_float) {
    if (positive) {
      out.kind = Number::Kind::Unsigned;
      out.u = significand;
      return true;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (significand != 0 && significand <= kMinMagnitude) {
      out.kind = Number::Kind::Signed;
      out.i = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(significand);
      return true;
    }
    // -0 and integers below the i64 range are read as floats.
  }

  double value = 0.0;
  const char* begin = text_.data() + start;
  const char* end = text_.data() + index_;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec == std::errc::result_out_of_range) {
    if (nonzero && magnitude > 0) return fail_here(kNumberOutOfRange);
    value = positive ? 0.0 : -0.0;
  } else if (ec != std::errc() || ptr != end) {
    return fail_here(kInvalidNumber);
  }
  out.kind = Number::Kind::Float;
  out.f = value;
  return true;
}

bool TextReader::ignore_number() {
  const int first = index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : 0;
  if (first == '0') {
    if (is_digit(peek())) return fail_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek()))
      ++index_;
  } else {
    return fail_here(kInvalidNumber);
  }
  if (peek() == '.') {
    ++index_;
    const std::size_t digits_start = index_;
    while (is_digit(peek()))
      ++index_;
    if (index_ == digits_start) return fail_peek(kInvalidNumber);
  }
  if (peek() == 'e' || peek() == 'E') {
    ++index_;
    if (peek() == '+' || peek() == '-') ++index_;
    const int c = index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : 0;
    if (!is_digit(c)) return fail_here(kInvalidNumber);
    while (is_digit(peek()))
      ++index_;
  }
  return true;
}

// ---- strings -----------------------------------------------------------------------------------

bool TextReader::decode_hex_escape(std::uint16_t& out) {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fail_here(kEofWhileParsingString);
  }
  int value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_value(static_cast<unsigned char>(text_[index_ + k]));
    if (digit < 0) valid = false;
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
      if (!is_valid_utf8(result)) return fail_here(kInvalidUnicodeCodePoint);
      out = result;
      return true;
    }
    if (c == '\\') {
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

// ---- values ------------------------------------------------------------------------------------

bool TextReader::peek_invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      ++index_;
      if (!parse_ident("ull")) return false;
      found = found_null();
      break;
    case 't':
      ++index_;
      if (!parse_ident("rue")) return false;
      found = found_bool(true);
      break;
    case 'f':
      ++index_;
      if (!parse_ident("alse")) return false;
      found = found_bool(false);
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      const std::size_t start = index_;
      const bool positive = text_[index_] != '-';
      if (!positive) ++index_;
      Number n;
      if (!parse_number(positive, start, n)) return false;
      found = n.kind == Number::Kind::Unsigned ? found_unsigned(n.u)
              : n.kind == Number::Kind::Signed ? found_signed(n.i)
                                               : found_float(n.f);
      break;
    }
    case '"': {
      ++index_;
      std::string_view s;
      if (!parse_str(s)) return false;
      found = found_string(s);
      break;
    }
    case '[':
      found = found_sequence();
      break;
    case '{':
      found = found_map();
      break;
    default:
      return fail_peek(kExpectedSomeValue);
  }
  fail_custom(invalid_type_text(found, expected));
  fix_position();
  return false;
}

bool TextReader::read_str(std::string_view& out, std::string_view expected) {
  if (failed_) return false;
  const int c = peek_ws();
  if (c < 0) return fail_peek(kEofWhileParsingValue);
  bool ok = false;
  if (c == '"') {
    ++index_;
    ok = parse_str(out);
  } else {
    ok = peek_invalid_type(expected);
  }
  if (!ok) fix_position();
  return ok;
}

bool TextReader::read_bool(bool& out, std::string_view expected) {
  if (failed_) return false;
  const int c = peek_ws();
  if (c < 0) return fail_peek(kEofWhileParsingValue);
  bool ok = false;
  if (c == 't') {
    ++index_;
    ok = parse_ident("rue");
    out = true;
  } else if (c == 'f') {
    ++index_;
    ok = parse_ident("alse");
    out = false;
  } else {
    ok = peek_invalid_type(expected);
  }
  if (!ok) fix_position();
  return ok;
}

bool TextReader::read_number(Number& out, std::string_view expected) {
  if (failed_) return false;
  const int c = peek_ws();
  if (c < 0) return fail_peek(kEofWhileParsingValue);
  bool ok = false;
  if (c == '-') {
    const std::size_t start = index_++;
    ok = parse_number(false, start, out);
  } else if (is_digit(c)) {
    ok = parse_number(true, index_, out);
  } else {
    ok = peek_invalid_type(expected);
  }
  if (!ok) fix_position();
  return ok;
}

bool TextReader::read_unit(std::string_view expected) {
  if (failed_) return false;
  const int c = peek_ws();
  if (c < 0) return fail_peek(kEofWhileParsingValue);
  bool ok = false;
  if (c == 'n') {
    ++index_;
    ok = parse_ident("ull");
  } else {
    ok = peek_invalid_type(expected);
  }
  if (!ok) fix_position();
  return ok;
}

bool TextReader::read_null(bool& is_null) {
  if (failed_) return false;
  is_null = false;
  if (peek_ws() == 'n') {
    ++index_;
    if (!parse_ident("ull")) return false;
    is_null = true;
  }
  return true;
}

bool TextReader::read_identifier(std::span<const std::string_view> names, std::size_t& index) {
  std::string_view name;
  if (!read_str(name, "variant identifier")) return false;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) {
      index = k;
      return true;
    }
  }
  fail_custom(unknown_variant_text(name, names));
  fix_position();
  return false;
}

bool TextReader::read_enum(std::span<const std::string_view> names, std::size_t& index) {
  if (failed_) return false;
  const int c = peek_ws();
  if (c == '"') return read_identifier(names, index);
  if (c == '{') {
    if (!enter()) return false;
    ++index_;
    const bool ok = read_identifier(names, index) && value_colon() && read_unit();
    leave();
    if (!ok) return false;
    const int close = peek_ws();
    if (close == '}') {
      ++index_;
      return true;
    }
    // The reader stops before the byte that should have closed the object.
    return fail_here(close < 0 ? kEofWhileParsingObject : kExpectedSomeValue);
  }
  return fail_peek(c < 0 ? kEofWhileParsingValue : kExpectedSomeValue);
}

bool TextReader::read_value(Value& out) {
  if (failed_) return false;
  return read_value_inner(out, true);
}

bool TextReader::read_content(Value& out) {
  if (failed_) return false;
  return read_value_inner(out, false);
}

bool TextReader::read_value_inner(Value& out, bool merge_duplicates) {
  const int c = peek_ws();
  switch (c) {
    case -1:
      return fail_peek(kEofWhileParsingValue);
    case 'n':
      ++index_;
      if (!parse_ident("ull")) return false;
      out = Value(nullptr);
      return true;
    case 't':
      ++index_;
      if (!parse_ident("rue")) return false;
      out = Value(true);
      return true;
    case 'f':
      ++index_;
      if (!parse_ident("alse")) return false;
      out = Value(false);
      return true;
    case '"': {
      ++index_;
      std::string_view s;
      if (!parse_str(s)) return false;
      out = Value(std::string(s));
      return true;
    }
    case '[': {
      if (!enter()) return false;
      ++index_;
      Array items;
      bool first = true;
      bool ok = true;
      for (;;) {
        const Step step = next_element(first);
        if (step == Step::End) break;
        if (step == Step::Failed) {
          ok = false;
          break;
        }
        items.emplace_back();
        if (!read_value_inner(items.back(), merge_duplicates)) {
          ok = false;
          break;
        }
      }
      leave();
      ok = end_seq() && ok;
      if (!ok) return false;
      out = Value(std::move(items));
      return true;
    }
    case '{': {
      if (!enter()) return false;
      ++index_;
      Object members;
      bool first = true;
      bool ok = true;
      for (;;) {
        std::string_view key;
        const Step step = next_key(first, key);
        if (step == Step::End) break;
        if (step == Step::Failed) {
          ok = false;
          break;
        }
        members.push_back(Member{std::string(key), Value()});
        if (!value_colon() || !read_value_inner(members.back().value, merge_duplicates)) {
          ok = false;
          break;
        }
      }
      leave();
      ok = end_map() && ok;
      if (!ok) return false;
      if (merge_duplicates) merge_duplicate_keys(members);
      out = Value(std::move(members));
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        const std::size_t start = index_;
        const bool positive = c != '-';
        if (!positive) ++index_;
        Number n;
        if (!parse_number(positive, start, n)) return false;
        switch (n.kind) {
          case Number::Kind::Unsigned:
            out = Value(n.u);
            break;
          case Number::Kind::Signed:
            out = Value(n.i);
            break;
          case Number::Kind::Float:
            out = Value(n.f);
            break;
        }
        return true;
      }
      return fail_peek(kExpectedSomeValue);
  }
}

// ---- skipping ----------------------------------------------------------------------------------

bool TextReader::skip_value() {
  if (failed_) return false;
  // Open containers as a stack of bracket bytes; `enclosing` is the innermost one.
  std::string& stack = scratch_;
  stack.clear();
  char enclosing = 0;
  for (;;) {
    const int peeked = peek_ws();
    char frame = 0;
    switch (peeked) {
      case -1:
        return fail_peek(kEofWhileParsingValue);
      case 'n':
        ++index_;
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        ++index_;
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        ++index_;
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        ++index_;
        if (!ignore_number()) return false;
        break;
      case '"':
        ++index_;
        if (!ignore_str()) return false;
        break;
      case '[':
      case '{':
        if (enclosing != 0) stack.push_back(enclosing);
        enclosing = 0;
        ++index_;
        frame = static_cast<char>(peeked);
        break;
      default:
        if (is_digit(peeked)) {
          if (!ignore_number()) return false;
          break;
        }
        return fail_peek(kExpectedSomeValue);
    }

    bool accept_comma = false;
    if (frame != 0) {
      accept_comma = false;
    } else if (enclosing != 0) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!stack.empty()) {
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    } else {
      return true;
    }

    for (;;) {
      const int c = peek_ws();
      if (c == ',' && accept_comma) {
        ++index_;
        break;
      }
      const bool closes = (c == ']' && frame == '[') || (c == '}' && frame == '{');
      if (!closes) {
        if (c < 0) return fail_peek(frame == '[' ? kEofWhileParsingList : kEofWhileParsingObject);
        if (accept_comma) {
          return fail_peek(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        }
        break;
      }
      ++index_;
      if (stack.empty()) return true;
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    }

    if (frame == '{') {
      const int c = peek_ws();
      if (c == '"') {
        ++index_;
      } else if (c < 0) {
        return fail_peek(kEofWhileParsingObject);
      } else {
        return fail_peek(kKeyMustBeAString);
      }
      if (!ignore_str()) return false;
      const int colon = peek_ws();
      if (colon == ':') {
        ++index_;
      } else if (colon < 0) {
        return fail_peek(kEofWhileParsingObject);
      } else {
        return fail_peek(kExpectedColon);
      }
    }
    if (enclosing != 0) stack.push_back(enclosing);
    enclosing = frame;
  }
}

}  // namespace torvel::json
