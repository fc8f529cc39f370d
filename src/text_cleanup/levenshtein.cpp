/*
 * Computes the edit distance on decoded code points with a single row of the usual table, so
 * memory grows with the second text only.
 */
#include "text_cleanup/levenshtein.h"

#include <algorithm>
#include <vector>

#include "text_cleanup/unicode_text.h"

namespace torvel::text_cleanup {

namespace {

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  // The byte count is an upper bound on the number of characters.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    DecodedChar ch = decode_utf8(text, i);
    out.push_back(ch.code);
    i += ch.length;
  }
  return out;
}

}  // namespace

std::size_t levenshtein_chars(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  const std::vector<char32_t> left = code_points(a);
  const std::vector<char32_t> right = code_points(b);
  if (left.empty()) return right.size();
  if (right.empty()) return left.size();
  std::vector<std::size_t> row(right.size() + 1);
  for (std::size_t j = 0; j <= right.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= left.size(); ++i) {
    // The diagonal is the previous row's value one column to the left, saved because row is
    // overwritten in place. For "cat" and "cart" the rows end in 4, 3, 2 and 1, so the distance is
    // 1.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= right.size(); ++j) {
      std::size_t above = row[j];
      std::size_t substitution = diagonal + (left[i - 1] == right[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[right.size()];
}

}  // namespace torvel::text_cleanup
