/*
 * Builds the texts of JSON read errors as plain strings and shares no state between calls. One
 * group of functions words the value that was found; its result fits the `found` argument of the
 * functions that set it beside what was expected. Strings take the longest path: they are decoded
 * one code point at a time and escaped where needed, so control characters show as visible text.
 * Lists of accepted names are worded by `one_of`.
 */
#include "core/json/wording.h"

#include <fmt/format.h>

#include "core/json/float_format.h"

namespace torvel::json {
namespace {

// Code points that a debug quoting writes as an escape: controls and invisible format characters.
bool is_unprintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  switch (c) {
    case 0xad:
    case 0x61c:
    case 0x180e:
    case 0xfeff:
      return true;
    default:
      break;
  }
  // The ranges include both ends: U+200B is escaped, U+200A is not.
  return (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x206f) || (c >= 0xfff9 && c <= 0xfffb);
}

// Decodes one UTF-8 sequence at `text[i]`; returns its length, or 0 when the bytes are malformed.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  // The lead byte tells the length: 0xc3 gives 2, and a continuation byte such as 0x80 gives 0.
  // The bounds check then keeps the loop below from reading past the end of a cut-off sequence.
  std::size_t length = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  // The mask keeps the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three, 0x07 for
  // four. For 0xc3 0xa9 it leaves 3, and the loop makes (3 << 6) | 0x29 = 0xe9.
  char32_t c = b0 & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xc0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3f);
  }
  out = c;
  return length;
}

}  // namespace

std::string found_null() {
  return "null";
}
std::string found_bool(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}
std::string found_unsigned(std::uint64_t value) {
  return fmt::format("integer `{}`", value);
}
std::string found_signed(std::int64_t value) {
  return fmt::format("integer `{}`", value);
}
std::string found_float(double value) {
  return "floating point `" + format_f64(value) + "`";
}
std::string found_sequence() {
  return "sequence";
}
std::string found_map() {
  return "map";
}

std::string found_string(std::string_view value) {
  std::string out = "string \"";
  out.reserve(out.size() + value.size() + 1);
  for (std::size_t i = 0; i < value.size();) {
    char32_t c = 0;
    std::size_t length = decode_utf8(value, i, c);
    if (length == 0) {  // not UTF-8: show the byte itself as a replacement-free escape
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(value[i]));
      // Only one byte is skipped, so decoding resumes at the next one: 0xff followed by a gives
      // \xff and then a plain a.
      ++i;
      continue;
    }
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (is_unprintable(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          // The source bytes are copied as they stand, so nothing is encoded again.
          out.append(value.substr(i, length));
        }
    }
    i += length;
  }
  out.push_back('"');
  return out;
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field_text(std::string_view field) {
  return fmt::format("missing field `{}`", field);
}

std::string duplicate_field_text(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return "nothing";
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

std::string unknown_variant_text(std::string_view variant,
                                 std::span<const std::string_view> names) {
  // Without this case `one_of` would end the text with "expected nothing".
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", variant);
  return fmt::format("unknown variant `{}`, expected {}", variant, one_of(names));
}

std::string unknown_variant_text(std::string_view variant,
                                 std::initializer_list<std::string_view> names) {
  // The explicit span selects the other overload. It only views the caller's list, which outlives
  // this call.
  return unknown_variant_text(variant,
                              std::span<const std::string_view>(names.begin(), names.size()));
}

}  // namespace torvel::json
