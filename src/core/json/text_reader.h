#pragma once

// The strict JSON text reader: a tokenizer with byte positions that gives exactly the error texts
// and positions users and the helper protocol rely on ("expected `,` or `}` at line 1 column 12").
//
// Most code never touches it directly: `parse()` (value.h) reads a generic value and
// `read_json<T>()` (record.h) reads a typed record through its field table. The primitives below
// are what those build on.
//
// A hand-written reader for a document with one special member (the rest via field tables):
//
//   TextReader reader(text);
//   bool ok = reader.read_struct("struct TorvelBackup",
//       [&](TextMapAccess& map) {
//         for (;;) {
//           std::string_view key;
//           Step step = map.next_key(key);
//           if (step != Step::Item) return step == Step::End;
//           if (key == "settings") {
//             TextReader* value = map.value();   // after the ":"
//             if (!value || !Table<AppSettings>::table.read(*value, backup.settings)) return false;
//           } else if (!map.skip_value()) {
//             return false;
//           }
//         }
//       },
//       [&](TextSeqAccess& seq) { ... });
//   if (!ok || !reader.finish()) return fail(reader.error());
//   // a fault of your own about the value just read: fail_value(reader, "text") (codecs.h); about
//   // the whole object: map.fail(missing_field_text("version")), positioned after its "}".
//
// Failure model: every call returns false once something failed, and the first failure stays.
// Errors about a value rather than the syntax ("invalid type", "missing field", ...) are raised
// without a position; the innermost enclosing value reader gives them the position just after the
// last byte it consumed (after an array's or object's closing bracket when the error came from its
// contents), so they point where the reader stood when it noticed the fault.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json/messages.h"
#include "core/json/value.h"
#include "core/result.h"

namespace torvel::json {

// A number as read: a non-negative integer, a negative integer, or a float (anything with a
// fraction or exponent, integers beyond the 64-bit ranges, and -0).
struct Number {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// What a map or sequence access step found.
enum class Step { Item, End, Failed };

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // ---- whole values ----------------------------------------------------------------------
  // Reads one value of any shape into a generic value.
  [[nodiscard]] bool read_value(Value& out);
  // Reads past one well-formed value of any shape and depth (not counted against the limit).
  [[nodiscard]] bool skip_value();
  // Requires that only white space follows ("trailing characters" otherwise).
  [[nodiscard]] bool finish();

  // ---- scalars; `expected` names the wanted kind in an invalid-type text -----------------
  // The view points into the text or into a scratch buffer; valid until the next read.
  [[nodiscard]] bool read_str(std::string_view& out, std::string_view expected = "a string");
  [[nodiscard]] bool read_bool(bool& out, std::string_view expected = "a boolean");
  [[nodiscard]] bool read_number(Number& out, std::string_view expected);
  // A unit value: only null.
  [[nodiscard]] bool read_unit(std::string_view expected = "unit");
  // Option: consumes a null and sets `is_null`, or leaves any other value in place.
  [[nodiscard]] bool read_null(bool& is_null);
  // A variant name: a string equal to one of `names` ("unknown variant" otherwise; another kind
  // of value fails as an invalid type, expected "variant identifier").
  [[nodiscard]] bool read_identifier(std::span<const std::string_view> names, std::size_t& index);
  // A unit-variant enumeration: a string naming a variant, or an object with that one member
  // whose value is null. Sets `index` into `names`.
  [[nodiscard]] bool read_enum(std::span<const std::string_view> names, std::size_t& index);

  // ---- records and sequences -----------------------------------------------------------------
  // A record: an object goes to `on_map(TextMapAccess&)`, an array to `on_seq(TextSeqAccess&)`;
  // any other value fails as "invalid type: <found>, expected <expected>".
  template <class OnMap, class OnSeq>
  [[nodiscard]] bool read_struct(std::string_view expected, OnMap&& on_map, OnSeq&& on_seq);
  template <class OnSeq>
  [[nodiscard]] bool read_seq(std::string_view expected, OnSeq&& on_seq);
  // Any value: objects and arrays as above, a scalar read into a generic value and handed to
  // `on_scalar(const Value&)`.
  template <class OnMap, class OnSeq, class OnScalar>
  [[nodiscard]] bool read_any(OnMap&& on_map, OnSeq&& on_seq, OnScalar&& on_scalar);
  // Like read_value, but objects keep every member, repeated keys included (a record read from
  // buffered members later reports them as duplicates).
  [[nodiscard]] bool read_content(Value& out);

  // The next member name of the current object (view valid until the next read), or End.
  Step next_key(bool& first, std::string_view& key);
  // The ":" after a member name; the member's value is read next.
  [[nodiscard]] bool value_colon();
  // Whether another element of the current array follows; the element is read next.
  Step next_element(bool& first);

  // ---- failures ------------------------------------------------------------------------------
  bool failed() const { return failed_; }
  // The first failure: its text, and " at line L column C" when it has a position.
  Error error() const;
  // Raises an error about a value; it gets its position from the enclosing value reader.
  bool fail_custom(std::string message);
  // Gives a pending unpositioned error the current position (as each value reader does on exit).
  void fix_position();
  std::size_t offset() const { return index_; }
  std::string_view text() const { return text_; }

 private:
  // Callbacks take the access object, or nothing when they keep their own `first` flag.
  template <class Access, class F>
  bool call_with_access(F& callback);

  int peek_ws();  // skips white space; the next byte or -1 at the end
  int peek() const {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
  }
  bool fail_at(std::size_t offset, std::string_view message);
  bool fail_here(std::string_view message) { return fail_at(index_, message); }
  bool fail_peek(std::string_view message);
  bool enter();  // one nesting level deeper; fails beyond the limit
  void leave() { ++remaining_depth_; }
  bool end_seq();
  bool end_map();
  bool parse_ident(std::string_view rest);
  bool parse_number(bool positive, std::size_t start, Number& out);
  bool parse_str(std::string_view& out);
  bool parse_escape();
  bool decode_hex_escape(std::uint16_t& out);
  bool ignore_str();
  bool ignore_escape();
  bool ignore_number();
  bool peek_invalid_type(std::string_view expected);
  bool read_value_inner(Value& out, bool merge_duplicates);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = messages::kRecursionLimit;
  std::string scratch_;
  bool failed_ = false;
  bool positioned_ = false;
  std::size_t error_offset_ = 0;
  std::string error_message_;
};

// Member-by-member access to the object a record reader is in.
class TextMapAccess {
 public:
  using Source = TextReader;
  explicit TextMapAccess(TextReader& reader) : reader_(reader) {}
  Step next_key(std::string_view& key) { return reader_.next_key(first_, key); }
  // The reader positioned at the member's value, or nullptr when the ":" is missing.
  TextReader* value() { return reader_.value_colon() ? &reader_ : nullptr; }
  bool skip_value() { return reader_.value_colon() && reader_.skip_value(); }
  bool fail(std::string message) { return reader_.fail_custom(std::move(message)); }

 private:
  TextReader& reader_;
  bool first_ = true;
};

// Element-by-element access to the array a reader is in.
class TextSeqAccess {
 public:
  using Source = TextReader;
  explicit TextSeqAccess(TextReader& reader) : reader_(reader) {}
  // Item: `element` is the reader positioned at the next element.
  Step next(TextReader*& element) {
    element = &reader_;
    return reader_.next_element(first_);
  }
  bool fail(std::string message) { return reader_.fail_custom(std::move(message)); }

 private:
  TextReader& reader_;
  bool first_ = true;
};

// Line and column of a byte offset: lines counted from 1 by line feeds, the column in bytes from
// the start of the line. Returns " at line L column C".
std::string position_suffix(std::string_view text, std::size_t offset);

// ---- templates ------------------------------------------------------------------------------

template <class Access, class F>
bool TextReader::call_with_access(F& callback) {
  if constexpr (std::is_invocable_v<F&, Access&>) {
    Access access(*this);
    return callback(access);
  } else {
    return callback();
  }
}

template <class OnMap, class OnSeq>
bool TextReader::read_struct(std::string_view expected, OnMap&& on_map, OnSeq&& on_seq) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(messages::kEofWhileParsingValue);
  bool ok = false;
  if (c == '[') {
    if (!enter()) return false;
    ++index_;
    ok = call_with_access<TextSeqAccess>(on_seq);
    leave();
    ok = end_seq() && ok;
  } else if (c == '{') {
    if (!enter()) return false;
    ++index_;
    ok = call_with_access<TextMapAccess>(on_map);
    leave();
    ok = end_map() && ok;
  } else {
    ok = peek_invalid_type(expected);
  }
  if (!ok) fix_position();
  return ok;
}

template <class OnSeq>
bool TextReader::read_seq(std::string_view expected, OnSeq&& on_seq) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(messages::kEofWhileParsingValue);
  bool ok = false;
  if (c == '[') {
    if (!enter()) return false;
    ++index_;
    ok = call_with_access<TextSeqAccess>(on_seq);
    leave();
    ok = end_seq() && ok;
  } else {
    ok = peek_invalid_type(expected);
  }
  if (!ok) fix_position();
  return ok;
}

template <class OnMap, class OnSeq, class OnScalar>
bool TextReader::read_any(OnMap&& on_map, OnSeq&& on_seq, OnScalar&& on_scalar) {
  const int c = peek_ws();
  if (c < 0) return fail_peek(messages::kEofWhileParsingValue);
  bool ok = false;
  if (c == '[') {
    if (!enter()) return false;
    ++index_;
    ok = call_with_access<TextSeqAccess>(on_seq);
    leave();
    ok = end_seq() && ok;
  } else if (c == '{') {
    if (!enter()) return false;
    ++index_;
    ok = call_with_access<TextMapAccess>(on_map);
    leave();
    ok = end_map() && ok;
  } else {
    Value scalar;
    ok = read_value_inner(scalar, true) && on_scalar(static_cast<const Value&>(scalar));
  }
  if (!ok) fix_position();
  return ok;
}

}  // namespace torvel::json
