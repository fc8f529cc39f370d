// Reading past a value of any shape and depth without building it.

#include "core/json/text_reader.h"

#include <string>

namespace torvel::json {

using namespace messages;

namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Walks nested containers in a loop instead of recursing, so each outer container costs one byte
// in scratch_ and no call frame. Because scratch_ is overwritten, a view that parse_str() returned
// into it is no longer valid afterwards. ignore_str() leaves scratch_ alone, which keeps the
// bracket stack intact while strings are passed over.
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
        // In [1,{"a":2}] the '{' pushes the outer '[' and becomes the frame itself; its '}' pops
        // the '[' again and the list carries on.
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
      // Right after an opening bracket a close is allowed but a comma is not: [] ends below, while
      // [, leaves the loop and fails as a missing value.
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
      // A closed container is a finished value of the one around it, so a comma or another close
      // may follow; a run such as ]]] stays in this loop.
      if (stack.empty()) return true;
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    }

    // Runs after a comma as well as after '{', so {"a":1,} fails on the missing key; [1,] fails
    // when the next value is looked for.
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
