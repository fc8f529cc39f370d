#pragma once

#include <cstddef>
#include <string_view>

namespace torvel::text_cleanup {

// The Levenshtein distance between two UTF-8 texts, counted in characters (insertions, deletions
// and substitutions of one code point each).
std::size_t levenshtein_chars(std::string_view a, std::string_view b);

}  // namespace torvel::text_cleanup
