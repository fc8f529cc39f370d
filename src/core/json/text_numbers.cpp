// Literals and numbers: the JSON number grammar, integers kept exact, floats read to the nearest
// double.

#include "core/json/text_reader.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace torvel::json {

using namespace messages;

namespace {

// Takes an int so that the -1 peek() gives at the end of the text is simply not a digit; the digit
// loops below need no bounds check of their own.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// A byte is consumed before it is compared, so a mismatch is reported at the column of the wrong
// byte itself.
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
    // A leading zero must stand alone: `01` fails at its second digit, while `0.5` and `0e1` go
    // on.
    if (is_digit(peek())) return fail_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = first - '0';
    nonzero = true;
    bool overflow = false;
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
      // Tested before multiplying, so the significand can't wrap. After 1844674407370955161 a last
      // digit of 5 still fits and 6 overflows. From then on the significand is stale, but the loop
      // goes on consuming digits and counting the magnitude for the float path.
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
      // Zeros after the point lower the exponent until the first nonzero digit: `0.05` ends at -2,
      // while `1.5` stays at 0 because its integer part has already set `nonzero`.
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
      // Tested before multiplying, since signed overflow is undefined; 2147483648 is the first
      // exponent caught here.
      if (exponent > kExpMax / 10 || (exponent == kExpMax / 10 && digit > kExpMax % 10)) {
        // An exponent beyond 32 bits: infinity is refused, everything else is zero.
        if (nonzero && positive_exponent) return fail_here(kNumberOutOfRange);
        // The remaining digits are consumed so that the reader stands after the number, as on the
        // other successful paths.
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
    // A magnitude of 2^63 fits only as the minimum int64 and has no positive counterpart to
    // negate, so it is assigned directly.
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
  // Converts the whole token again from `start`, minus sign included, because the significand
  // holds no fraction digits and may have overflowed.
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec == std::errc::result_out_of_range) {
    // A range error alone doesn't tell too large from too small, so the magnitude decides: `1e400`
    // has 400 and is refused, `1e-400` has -400 and becomes a zero that keeps its sign.
    if (nonzero && magnitude > 0) return fail_here(kNumberOutOfRange);
    value = positive ? 0.0 : -0.0;
  } else if (ec != std::errc() || ptr != end) {
    return fail_here(kInvalidNumber);
  }
  out.kind = Number::Kind::Float;
  out.f = value;
  return true;
}

// Checks the grammar and computes nothing, so `1e999` passes here although parse_number refuses
// it. The minus sign must already be consumed. The end of the text counts as byte 0, which fails
// as an invalid number.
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

}  // namespace torvel::json
