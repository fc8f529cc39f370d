#include "history/search_match.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace torvel::history {
namespace {

std::string_view text_argument(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return {};
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return {bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

// Finds `needle` (its ASCII letters already lower case) in `haystack`, ignoring ASCII case.
bool contains_ignoring_ascii_case(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  const char first = needle.front();
  const char first_upper = ascii_upper(first);
  const std::size_t last_start = haystack.size() - needle.size();
  for (std::size_t i = 0; i <= last_start; ++i) {
    const char c = haystack[i];
    if (c != first && c != first_upper) continue;
    std::size_t k = 1;
    while (k < needle.size() && ascii_lower(haystack[i + k]) == needle[k])
      ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// Finds the folded `needle` in `field` under full case folding. A field of ASCII only folds to
// its ASCII lower case, so it is searched in place.
bool contains_folded(std::string_view field, std::string_view needle) {
  if (is_ascii(field)) return contains_ignoring_ascii_case(field, needle);
  return full_fold_case(field).find(needle) != std::string::npos;
}

// A text folded character by character: `starts[i]` tells whether byte i of `folded` begins the
// folding of one character as written ("ß" folds to "ss": only the first "s" begins one). The
// end of the text counts as a beginning.
struct FoldedText {
  std::string folded;
  std::vector<char> starts;
};

void append_folded(std::string_view text, FoldedText& out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      out.folded.push_back(ascii_lower(c));
      out.starts.push_back(1);
      ++pos;
      continue;
    }
    const DecodedCodePoint decoded = decode_utf8(text, pos);
    // Full folding of one character is the folding it has within any text; bytes that are not
    // UTF-8 become one U+FFFD, as in full_fold_case.
    const std::string one = full_fold_case(text.substr(pos, decoded.length));
    if (!one.empty()) {
      out.folded += one;
      out.starts.push_back(1);
      out.starts.insert(out.starts.end(), one.size() - 1, 0);
    }
    pos += decoded.length;
  }
}

// Where `chunk` (literal bytes and "_", no "%") ends when it matches the text from byte `at`;
// nothing when it does not. "_" takes one character as written, whatever its folding's length.
std::optional<std::size_t> match_chunk(std::string_view chunk, const FoldedText& text,
                                       std::size_t at) {
  const std::size_t size = text.folded.size();
  for (const char c : chunk) {
    if (at >= size) return std::nullopt;
    if (c == '_') {
      if (!text.starts[at]) return std::nullopt;
      ++at;
      while (!text.starts[at])
        ++at;
    } else {
      if (text.folded[at] != c) return std::nullopt;
      ++at;
    }
  }
  return at;
}

// LIKE over a folded text, "%" for any run of it and "_" for one character as written. The end
// of a chunk's match never comes earlier for a later start, so the earliest match of each chunk
// leaves the most room for the rest.
bool like_by_characters(std::string_view pattern, const FoldedText& text) {
  std::vector<std::string_view> chunks;
  for (std::size_t begin = 0;;) {
    const std::size_t end = pattern.find('%', begin);
    chunks.push_back(pattern.substr(begin, end == std::string_view::npos ? end : end - begin));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  const std::size_t size = text.folded.size();
  const auto first = match_chunk(chunks.front(), text, 0);
  if (!first) return false;
  if (chunks.size() == 1) return *first == size;
  std::size_t at = *first;
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    if (chunks[i].empty()) continue;
    std::optional<std::size_t> end;
    for (std::size_t start = at; start < size && !end; ++start)
      end = match_chunk(chunks[i], text, start);
    if (!end) return false;
    at = *end;
  }
  for (std::size_t start = at; start <= size; ++start) {
    if (match_chunk(chunks.back(), text, start) == size) return true;
  }
  return false;
}

// The pattern of a call, folded once and kept with the statement for the rows that follow.
struct Pattern {
  std::string folded;
  // The literal of a pattern of the form %literal% (any number of % at either end).
  bool plain = false;
  std::string needle;
  // "_" stands for one character as written: matched over the text folded character by
  // character, since a letter may fold to several ("ß" to "ss").
  bool any_character = false;
};

Pattern parse_pattern(std::string_view pattern) {
  Pattern parsed;
  parsed.folded = full_fold_case(pattern);
  parsed.any_character = parsed.folded.find('_') != std::string::npos;
  std::string_view folded = parsed.folded;
  std::size_t begin = folded.find_first_not_of('%');
  if (begin == std::string_view::npos) {
    parsed.plain = true;
    return parsed;
  }
  std::size_t end = folded.find_last_not_of('%') + 1;
  std::string_view inner = folded.substr(begin, end - begin);
  // Other wildcards, or a pattern anchored at either end: left to LIKE.
  if (inner.find_first_of("%_") != std::string_view::npos) return parsed;
  if (begin == 0 || end == folded.size()) return parsed;
  parsed.plain = true;
  parsed.needle = std::string(inner);
  return parsed;
}

const Pattern& pattern_of(sqlite3_context* context, sqlite3_value* argument) {
  if (auto* kept = static_cast<Pattern*>(sqlite3_get_auxdata(context, 0))) return *kept;
  auto* parsed = new Pattern(parse_pattern(text_argument(argument)));
  sqlite3_set_auxdata(context, 0, parsed, [](void* p) { delete static_cast<Pattern*>(p); });
  // SQLite may drop the value at once (it then deletes it); ask again for what it kept.
  if (auto* kept = static_cast<Pattern*>(sqlite3_get_auxdata(context, 0))) return *kept;
  thread_local Pattern unkept;
  unkept = parse_pattern(text_argument(argument));
  return unkept;
}

void search_match(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const Pattern& pattern = pattern_of(context, argv[0]);
  if (pattern.plain && !pattern.needle.empty()) {
    // Full case folding makes a text at most three times as long in bytes ("ΐ", two bytes, folds
    // to three letters of two bytes each; a byte that is not UTF-8 becomes a three-byte U+FFFD): a
    // longer literal, such as a pasted page searched for in one dictation, cannot be there, and
    // nothing needs folding to tell.
    std::size_t bytes = argc > 2 ? static_cast<std::size_t>(argc - 2) : 0;
    for (int i = 1; i < argc; ++i)
      bytes += text_argument(argv[i]).size();
    if (pattern.needle.size() > 3 * bytes) {
      sqlite3_result_int(context, 0);
      return;
    }
  }
  bool matched = false;
  if (pattern.plain && pattern.needle.find(' ') == std::string::npos) {
    // The fields are joined by single spaces, and folding never makes a space, so a literal
    // without a space can only lie within one field: no joined text is needed.
    matched = pattern.needle.empty();
    for (int i = 1; i < argc && !matched; ++i) {
      matched = contains_folded(text_argument(argv[i]), pattern.needle);
    }
  } else if (pattern.any_character) {
    thread_local FoldedText joined;
    joined.folded.clear();
    joined.starts.clear();
    for (int i = 1; i < argc; ++i) {
      if (i > 1) {
        joined.folded.push_back(' ');
        joined.starts.push_back(1);
      }
      append_folded(text_argument(argv[i]), joined);
    }
    joined.starts.push_back(1);
    matched = like_by_characters(pattern.folded, joined);
  } else {
    thread_local std::string joined;
    joined.clear();
    for (int i = 1; i < argc; ++i) {
      if (i > 1) joined.push_back(' ');
      joined.append(full_fold_case(text_argument(argv[i])));
    }
    if (pattern.plain) {
      matched = joined.find(pattern.needle) != std::string::npos;
    } else {
      matched = sqlite3_strlike(pattern.folded.c_str(), joined.c_str(), 0) == 0;
    }
  }
  sqlite3_result_int(context, matched ? 1 : 0);
}

void search_fold(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  std::string folded = full_fold_case(text_argument(argv[0]));
  sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

Result<void> register_history_search_match(sqlite::Connection& connection) {
  int code = sqlite3_create_function_v2(connection.handle(), "history_search_match", -1,
                                        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                        nullptr, search_match, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return fail(connection.last_error());
  return {};
}

Result<void> register_history_search_fold(sqlite::Connection& connection) {
  // Innocuous: the index's triggers call it, also where the schema is not trusted.
  int code = sqlite3_create_function_v2(connection.handle(), "history_search_fold", 1,
                                        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                        nullptr, search_fold, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return fail(connection.last_error());
  return {};
}

}  // namespace torvel::history
