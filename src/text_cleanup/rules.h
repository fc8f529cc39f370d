#pragma once

// The named clean-up rules and the fixed table that runs them in order. Each rule takes a text and
// returns a new text, or nothing when the text is unchanged.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvel::text_cleanup {

using RuleOutcome = std::optional<std::string>;

RuleOutcome normalize_line_endings(std::string_view text);
RuleOutcome trim_outer(std::string_view text);
RuleOutcome collapse_blank_lines(std::string_view text);
RuleOutcome remove_space_before_punct(std::string_view text);
RuleOutcome normalize_space_after_punct(std::string_view text);
RuleOutcome collapse_inline_spaces(std::string_view text);
RuleOutcome remove_hesitations(std::string_view text);
RuleOutcome repair_false_starts(std::string_view text);
RuleOutcome collapse_duplicate_word(std::string_view text);
RuleOutcome collapse_short_repeat_phrase(std::string_view text);

// A maximal run of ASCII letters and "'" as byte offsets [start, end).
struct RuleWord {
  std::size_t start = 0;
  std::size_t end = 0;
};
std::vector<RuleWord> split_rule_words(std::string_view text);
// Copies the text without each dropped word and the gap before it.
std::string join_kept_words(std::string_view text, const std::vector<RuleWord>& words,
                            const std::vector<bool>& keep);

bool is_false_start_common_word(std::string_view lower_word);
bool is_duplicate_keep_word(std::string_view lower_word);

struct CleanupRule {
  std::string_view name;
  RuleOutcome (*apply)(std::string_view text);
};

inline constexpr std::size_t kCleanupRuleCount = 13;
const std::array<CleanupRule, kCleanupRuleCount>& cleanup_rule_table();

}  // namespace torvel::text_cleanup
