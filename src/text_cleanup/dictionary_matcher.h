#pragma once

// A multi-pattern matcher with leftmost-longest semantics: of the patterns that match at the
// leftmost position, the longest wins, and among equally long ones the pattern given first.
// Comparison folds only the ASCII letters A-Z and a-z; every other byte must match exactly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace torvel::text_cleanup {

struct PatternMatch {
  std::size_t pattern = 0;  // index into the patterns the matcher was built from
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
};

class DictionaryMatcher {
 public:
  // Empty patterns are never matched.
  explicit DictionaryMatcher(const std::vector<std::string_view>& patterns);

  // The leftmost-longest match that starts at or after `from`, or nothing.
  std::optional<PatternMatch> find(std::string_view text, std::size_t from) const;

 private:
  struct Node {
    std::vector<std::pair<unsigned char, std::uint32_t>> children;  // folded byte, child
    std::int64_t pattern = -1;  // the first pattern that ends here
  };
  std::optional<PatternMatch> longest_at(std::string_view text, std::size_t start) const;

  std::vector<Node> nodes_;
  bool first_byte_[256] = {};
};

}  // namespace torvel::text_cleanup
