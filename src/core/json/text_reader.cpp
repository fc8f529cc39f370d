// The reader's failures, positions and container structure.

#include "core/json/text_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace torvel::json {

using namespace messages;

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
  // Later failures are dropped, so callers can unwind through further checks without losing the
  // original cause.
  if (!failed_) {
    failed_ = true;
    positioned_ = true;
    error_offset_ = std::min(offset, text_.size());
    error_message_ = message;
  }
  return false;
}

bool TextReader::fail_peek(std::string_view message) {
  // The offending byte has only been looked at, not consumed; adding 1 gives the same column
  // fail_here gives after consuming it. The cap covers the end of the text.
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
  // Once a position is set, outer readers calling this on their way out leave it alone, so the
  // innermost one decides.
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
    // The cast keeps bytes of 0x80 and above from turning negative and being confused with the -1
    // for the end.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

bool TextReader::enter() {
  // Fails on reaching zero, so a limit of 3 would allow two open levels. The container readers
  // call this before consuming the bracket, which puts the error at the bracket.
  if (--remaining_depth_ == 0) return fail_peek(kRecursionLimitExceeded);
  return true;
}

// Runs even after the element callback failed: consuming the `]` lets a pending error be
// positioned after it, and a failure here can't replace that error.
bool TextReader::end_seq() {
  switch (peek_ws()) {
    case ']':
      ++index_;
      return true;
    case ',':
      ++index_;
      // Another element after the comma means the callback stopped before the array did, as with
      // an array longer than its record.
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
      // The comma stays unconsumed, so the error points at it; end_seq looks past its comma first.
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
  // The `}` is left for end_map to consume.
  if (c == '}') return Step::End;
  // A comma before the first member isn't taken as a separator; it falls through to the switch and
  // fails as a key that isn't a string.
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
  // Like next_key, leaves the closing bracket in place, here for end_seq.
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
  // Reached only after a comma, since a `]` without one has already returned End.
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

}  // namespace torvel::json
