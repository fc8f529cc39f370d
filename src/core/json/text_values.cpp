// Whole values: scalars by kind, invalid-type texts, enumerations and generic values.

#include "core/json/text_reader.h"

#include <string>
#include <utility>

#include "core/json/value.h"
#include "core/json/wording.h"

namespace torvel::json {

using namespace messages;

namespace {

// Takes the int that peek_ws() returns, so the negative value for end of input is simply no digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Returns false on every path. A scalar is read in full so that its value can appear in the
// message, and a malformed one reports its own syntax error instead. Arrays and objects are only
// named, not entered. It uses peek(), so white space must already be skipped.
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
      // `start` keeps the position of the sign, while index_ moves on to the first digit before
      // parse_number() runs.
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
  // The readers below call fix_position() again when this returns false, so a repeated call has to
  // be harmless.
  fix_position();
  return false;
}

// `out` has the lifetime parse_str() gives it: a slice of the text, or a view of scratch_ that the
// next escaped string overwrites.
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
    // Set even when the rest of the word does not match, so `out` means something only when the
    // call returns true.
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
    // The post-increment stores the position of '-' and steps over it; the digit branch passes
    // index_ without moving it.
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

// Consumes input only if a null is there. Any other byte, or the end of the text, gives true with
// is_null false, and the caller goes on to read the value itself.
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

// Names are compared exactly and the first match wins. `name` may view scratch_, so it is used up
// before anything else is read. `index` stays untouched when no name matches.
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

// Accepts "fast" or {"fast": null} for the same variant. In the object form `index` is set as soon
// as the name matches, so it may have changed even if the colon, the null or the closing brace
// then fails.
bool TextReader::read_enum(std::span<const std::string_view> names, std::size_t& index) {
  if (failed_) return false;
  const int c = peek_ws();
  if (c == '"') return read_identifier(names, index);
  if (c == '{') {
    if (!enter()) return false;
    ++index_;
    const bool ok = read_identifier(names, index) && value_colon() && read_unit();
    // Runs whether or not the member was read, to balance the enter() above.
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

// Keeps one member per key: {"a":1,"a":2} yields a single "a" holding 2.
bool TextReader::read_value(Value& out) {
  if (failed_) return false;
  return read_value_inner(out, true);
}

// Keeps repeated keys as written, so {"a":1,"a":2} yields two members.
bool TextReader::read_content(Value& out) {
  if (failed_) return false;
  return read_value_inner(out, false);
}

// Recurses once per nesting level, passing merge_duplicates down unchanged. `out` is assigned only
// after the value has been read completely, so a failure leaves it as it was.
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
      // Called before the bracket is consumed; from here on, each path must reach leave().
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
        // The element is added first and filled in place. The reference stays good because the
        // nested call changes only that element and does not grow `items`.
        items.emplace_back();
        if (!read_value_inner(items.back(), merge_duplicates)) {
          ok = false;
          break;
        }
      }
      leave();
      // end_seq() stands on the left so that it runs even after a failed element; swapping the
      // operands would skip it.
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
        // The key is copied before its value is read, since the view may point into scratch_,
        // which strings inside the value reuse.
        members.push_back(Member{std::string(key), Value()});
        if (!value_colon() || !read_value_inner(members.back().value, merge_duplicates)) {
          ok = false;
          break;
        }
      }
      leave();
      ok = end_map() && ok;
      if (!ok) return false;
      // Nested objects were merged during their own recursive calls, so only this level is left.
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

}  // namespace torvel::json
