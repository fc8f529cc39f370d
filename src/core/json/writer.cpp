/*
 * Writes JSON straight into the caller's string, one call at a time, and builds no tree of its
 * own. A stack of frames records for each open container whether it is an object and whether it is
 * still empty, which decides the comma and line break before the next item. In an array the value
 * places that separator; in an object the key does, so keys and values must alternate there. Begin
 * and end calls must pair up, since ending a container reads the top frame without a check.
 * Generic values are walked recursively through the same calls.
 */
#include "core/json/writer.h"

#include <algorithm>
#include <charconv>

#include "core/json/float_format.h"
#include "core/json/value.h"

namespace torvel::json {
namespace {

// 0: written as is; otherwise the escape letter, or 'u' for \u00XX.
constexpr char escape_for(unsigned char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    default:
      return c < 0x20 ? 'u' : 0;
  }
}

struct EscapeTable {
  char entries[256];
  constexpr EscapeTable() : entries() {
    for (int c = 0; c < 256; ++c)
      entries[c] = escape_for(static_cast<unsigned char>(c));
  }
};
// Filled at compile time, so the scan in `append_quoted` costs one lookup per byte.
constexpr EscapeTable kEscapes;

template <class T>
void append_integer(std::string& out, T value) {
  // The longest case is a negative 128-bit value: 39 digits and a sign, 40 characters.
  char buffer[48];
  char* end = buffer + sizeof buffer;
  char* at = end;
  const bool negative = value < 0;
  // Work in the unsigned type so the most negative value needs no special case.
  using U = std::conditional_t<(sizeof(T) > 8), UInt128, unsigned long long>;
  // Subtraction wraps in the unsigned type: as 64 bits, -5 converts to 2^64 - 5, and 0 minus that
  // gives 5.
  U magnitude = negative ? U(0) - static_cast<U>(value) : static_cast<U>(value);
  // Digits come out last first, so the buffer fills backwards. Testing after the body lets 0 still
  // write one digit.
  do {
    *--at = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--at = '-';
  out.append(at, end);
}

}  // namespace

// Copies runs of plain bytes in one go and stops only at an escape. For a, line feed, b it appends
// a, then \n, moves `start` to 2 and leaves b to the final append. Bytes from 0x80 up have no
// escape, so UTF-8 passes through unchanged.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char escape = kEscapes.entries[static_cast<unsigned char>(text[i])];
    if (escape == 0) continue;
    out.append(text.data() + start, i - start);
    out.push_back('\\');
    out.push_back(escape);
    if (escape == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(text[i]);
      out.append("00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
  out.push_back('"');
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::before_value() {
  if (frames_.empty() || frames_.back().object) return;  // top level, or after a key
  Frame& frame = frames_.back();
  if (style_ == Style::Pretty) {
    if (!frame.empty) out_.push_back(',');
    newline_indent();
  } else if (!frame.empty) {
    out_.push_back(',');
  }
  frame.empty = false;
}

Writer& Writer::begin_object() {
  // Must come before the push: the separator belongs to the enclosing container, whose frame is
  // still on top here.
  before_value();
  out_.push_back('{');
  frames_.push_back(Frame{true, true});
  ++depth_;
  return *this;
}

Writer& Writer::end_object() {
  // Lowered before the line break so that the closing brace lines up with the line that opened the
  // object.
  --depth_;
  const bool empty = frames_.back().empty;
  frames_.pop_back();
  if (style_ == Style::Pretty && !empty) newline_indent();
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  frames_.push_back(Frame{false, true});
  ++depth_;
  return *this;
}

Writer& Writer::end_array() {
  --depth_;
  const bool empty = frames_.back().empty;
  frames_.pop_back();
  if (style_ == Style::Pretty && !empty) newline_indent();
  out_.push_back(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  Frame& frame = frames_.back();
  if (style_ == Style::Pretty) {
    if (!frame.empty) out_.push_back(',');
    newline_indent();
  } else if (!frame.empty) {
    out_.push_back(',');
  }
  frame.empty = false;
  append_quoted(out_, name);
  if (style_ == Style::Pretty) {
    out_.append(": ");
  } else {
    out_.push_back(':');
  }
  return *this;
}

Writer& Writer::raw(std::string_view compact_json) {
  // Only the separator is added. The text is not indented again, so in pretty style it keeps its
  // compact form.
  before_value();
  out_.append(compact_json);
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
  return *this;
}

Writer& Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
  return *this;
}

Writer& Writer::number(long long value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

Writer& Writer::number(unsigned long long value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

Writer& Writer::number(Int128 value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

Writer& Writer::number(UInt128 value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

Writer& Writer::f32(float value) {
  before_value();
  append_f32(out_, value);
  return *this;
}

Writer& Writer::f64(double value) {
  before_value();
  append_f64(out_, value);
  return *this;
}

Writer& Writer::value(const Value& value, bool sort_keys) {
  switch (value.type()) {
    case Type::Null:
      return null();
    case Type::Bool:
      return boolean(value.as_bool());
    case Type::Unsigned:
      return number(static_cast<unsigned long long>(value.as_u64()));
    case Type::Signed:
      return number(static_cast<long long>(value.as_i64()));
    case Type::Float:
      return f64(value.as_f64());
    case Type::String:
      return string(value.as_string());
    case Type::Array:
      begin_array();
      // `this->` is needed because the parameter `value` hides the method of the same name.
      for (const auto& item : value.as_array())
        this->value(item, sort_keys);
      return end_array();
    case Type::Object: {
      begin_object();
      const Object& members = value.as_object();
      if (sort_keys) {
        // Sorting pointers leaves the value itself untouched and copies no members. The stable
        // sort keeps members with equal keys in their stored order.
        std::vector<const Member*> order;
        order.reserve(members.size());
        for (const auto& member : members)
          order.push_back(&member);
        std::stable_sort(order.begin(), order.end(),
                         [](const Member* a, const Member* b) { return a->key < b->key; });
        for (const Member* member : order)
          key(member->key).value(member->value, sort_keys);
      } else {
        for (const auto& member : members)
          key(member.key).value(member.value, sort_keys);
      }
      return end_object();
    }
  }
  return *this;
}

std::string to_string(const Value& value) {
  std::string out;
  Writer(out).value(value);
  return out;
}

std::string to_pretty_string(const Value& value, bool sort_keys) {
  std::string out;
  Writer(out, Style::Pretty).value(value, sort_keys);
  return out;
}

}  // namespace torvel::json
