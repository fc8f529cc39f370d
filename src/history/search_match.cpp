#include "history/search_match.h"

#include <string>
#include <string_view>

#include "core/text.h"

namespace torvel::history {
namespace {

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

// The literal inside a pattern of the form %literal% (any number of % at either end), or
// nothing when the pattern has other wildcards.
bool plain_needle(std::string_view pattern, std::string& needle) {
  std::size_t begin = pattern.find_first_not_of('%');
  if (begin == std::string_view::npos) {
    needle.clear();
    return true;
  }
  std::size_t end = pattern.find_last_not_of('%') + 1;
  std::string_view inner = pattern.substr(begin, end - begin);
  if (inner.find_first_of("%_") != std::string_view::npos) return false;
  // Without a leading and a trailing %, the pattern is anchored: leave it to LIKE.
  if (begin == 0 || end == pattern.size()) return false;
  needle.clear();
  for (char c : inner)
    needle.push_back(ascii_lower(c));
  return true;
}

void search_match(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* pattern_bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::string_view pattern(pattern_bytes != nullptr ? pattern_bytes : "",
                           static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  auto field = [argv](int i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return std::string_view();
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    return std::string_view(bytes != nullptr ? bytes : "",
                            static_cast<std::size_t>(sqlite3_value_bytes(argv[i])));
  };
  thread_local std::string needle;
  bool matched = false;
  if (plain_needle(pattern, needle) && needle.find(' ') == std::string::npos) {
    // The fields are joined by single spaces, so a literal without a space can only lie within
    // one field: no joined text is needed.
    matched = needle.empty();
    for (int i = 1; i < argc && !matched; ++i) {
      matched = contains_ignoring_ascii_case(field(i), needle);
    }
  } else {
    thread_local std::string joined;
    joined.clear();
    for (int i = 1; i < argc; ++i) {
      if (i > 1) joined.push_back(' ');
      joined.append(field(i));
    }
    if (plain_needle(pattern, needle)) {
      matched = contains_ignoring_ascii_case(joined, needle);
    } else {
      std::string pattern_text(pattern);
      matched = sqlite3_strlike(pattern_text.c_str(), joined.c_str(), 0) == 0;
    }
  }
  sqlite3_result_int(context, matched ? 1 : 0);
}

}  // namespace

Result<void> register_history_search_match(sqlite::Connection& connection) {
  int code = sqlite3_create_function_v2(connection.handle(), "history_search_match", -1,
                                        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                        nullptr, search_match, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return fail(connection.last_error());
  return {};
}

}  // namespace torvel::history
