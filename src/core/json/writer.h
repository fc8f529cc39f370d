#pragma once

// Streaming JSON writer appending to a std::string: compact ({"a":1,"b":[true,null]}) or pretty
// (two spaces per level, `"key": value`, one member or element per line, empty containers as {}
// and []). Keys are written in the order you write them.
//
//   std::string out;
//   json::Writer w(out);                        // or json::Writer w(out, json::Style::Pretty);
//   w.begin_object();
//   w.key("ok").boolean(true);
//   w.key("output").string("text");             // escapes: \" \\ \b \t \n \f \r, other controls
//   \u00xx w.key("error").null(); w.key("temperature").f32(0.2f);             // 0.2  (float
//   digits, never widened to double) w.key("limit").number(std::uint64_t{100});  // integers exact,
//   also 64-bit and 128-bit w.end_object();                             //
//   {"ok":true,"output":"text","error":null,...}
//
// Typed records are written with `write_json(writer, record)` from record.h. A writer can start at
// a nesting depth (pretty output inside a document written by someone else):
// `Writer w(out, Style::Pretty, /*depth=*/1)`.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvel::json {

class Value;

enum class Style { Compact, Pretty };

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::Compact, int depth = 0)
      : out_(out), style_(style), depth_(depth) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // A member name; the member's value is written next.
  Writer& key(std::string_view name);

  Writer& null();
  Writer& boolean(bool value);
  Writer& string(std::string_view utf8);
  Writer& number(int value) { return number(static_cast<long long>(value)); }
  Writer& number(unsigned value) { return number(static_cast<unsigned long long>(value)); }
  Writer& number(long value) { return number(static_cast<long long>(value)); }
  Writer& number(unsigned long value) { return number(static_cast<unsigned long long>(value)); }
  Writer& number(long long value);
  Writer& number(unsigned long long value);
  Writer& number(Int128 value);
  Writer& number(UInt128 value);
  // Shortest round-trip digits of the float's own width; null when not finite.
  Writer& f32(float value);
  Writer& f64(double value);
  // Inserts one value that another writer already wrote in compact form (no check is made).
  Writer& raw(std::string_view compact_json);
  // Writes a generic value; `sort_keys` orders every object's members by ascending bytes.
  Writer& value(const Value& value, bool sort_keys = false);

  Style style() const { return style_; }
  std::string& output() { return out_; }

 private:
  void before_value();
  void newline_indent();

  struct Frame {
    bool object = false;
    bool empty = true;
  };
  std::string& out_;
  Style style_;
  int depth_;
  std::vector<Frame> frames_;
};

// Appends `text` as a JSON string (quotes included).
void append_quoted(std::string& out, std::string_view utf8);

std::string to_string(const Value& value);
// Pretty form; `sort_keys` orders object members by ascending bytes.
std::string to_pretty_string(const Value& value, bool sort_keys = false);

}  // namespace torvel::json
