/*
 * Stores the patterns as a trie of folded bytes in one vector, where nodes refer to each other by
 * index. A search skips quickly over bytes that can start no pattern, then walks the trie from
 * each remaining position. Nothing changes after construction, and the pattern texts are not kept,
 * only their indexes.
 */
#include "text_cleanup/dictionary_matcher.h"

#include "core/text.h"

namespace torvel::text_cleanup {

namespace {

unsigned char fold(char c) {
  return static_cast<unsigned char>(ascii_lower(c));
}

}  // namespace

DictionaryMatcher::DictionaryMatcher(const std::vector<std::string_view>& patterns) {
  nodes_.emplace_back();
  for (std::size_t index = 0; index < patterns.size(); ++index) {
    std::string_view pattern = patterns[index];
    if (pattern.empty()) continue;
    std::uint32_t node = 0;
    for (char c : pattern) {
      unsigned char key = fold(c);
      // The root is node 0 and is nobody's child, so 0 can stand for "no child".
      std::uint32_t next = 0;
      for (const auto& [child_key, child] : nodes_[node].children) {
        if (child_key == key) {
          next = child;
          break;
        }
      }
      if (next == 0) {
        // The index must be read before the vector grows, as it is the place the new node will
        // take.
        next = static_cast<std::uint32_t>(nodes_.size());
        nodes_[node].children.emplace_back(key, next);
        nodes_.emplace_back();
      }
      node = next;
    }
    // An earlier identical pattern keeps the match.
    if (nodes_[node].pattern < 0) nodes_[node].pattern = static_cast<std::int64_t>(index);
    unsigned char first = fold(pattern[0]);
    first_byte_[first] = true;
    // find looks up the raw text byte, so both cases are marked: "a" (97) also marks "A" (65).
    if (first >= 'a' && first <= 'z') first_byte_[first - 32] = true;
  }
}

std::optional<PatternMatch> DictionaryMatcher::longest_at(std::string_view text,
                                                          std::size_t start) const {
  std::optional<PatternMatch> best;
  std::uint32_t node = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    unsigned char key = fold(text[i]);
    std::uint32_t next = 0;
    for (const auto& [child_key, child] : nodes_[node].children) {
      if (child_key == key) {
        next = child;
        break;
      }
    }
    if (next == 0) break;
    node = next;
    if (nodes_[node].pattern >= 0) {
      // The walk goes on after a match in case a longer one follows. With "new" and "new york",
      // the text "New York" ends at 8, while "new yo" falls back to "new", ending at 3.
      best = PatternMatch{static_cast<std::size_t>(nodes_[node].pattern), start, i + 1};
    }
  }
  return best;
}

std::optional<PatternMatch> DictionaryMatcher::find(std::string_view text, std::size_t from) const {
  for (std::size_t start = from; start < text.size(); ++start) {
    if (!first_byte_[static_cast<unsigned char>(text[start])]) continue;
    if (auto match = longest_at(text, start)) return match;
  }
  return std::nullopt;
}

}  // namespace torvel::text_cleanup
