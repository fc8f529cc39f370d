#include "history/search_match.h"

#include <string>
#include <string_view>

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

// The pattern of a call, folded once and kept with the statement for the rows that follow.
struct Pattern {
  std::string folded;
  // The literal of a pattern of the form %literal% (any number of % at either end).
  bool plain = false;
  std::string needle;
};

Pattern parse_pattern(std::string_view pattern) {
  Pattern parsed;
  parsed.folded = full_fold_case(pattern);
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
