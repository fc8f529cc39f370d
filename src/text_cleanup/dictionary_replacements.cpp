/*
 * Replaces dictionary words in a text in one pass from left to right. The entries are first
 * reduced to trimmed pairs, whose order decides between equal patterns. Matches, word boundaries
 * and placeholder ranges are all measured on the input, which stays unchanged while the output is
 * built separately, so offsets stay valid and replaced text is never searched again.
 */
#include "text_cleanup/dictionary_replacements.h"

#include <fmt/format.h>

#include <variant>

#include "text_cleanup/dictionary_matcher.h"
#include "text_cleanup/spans.h"
#include "text_cleanup/unicode_text.h"

namespace torvel::text_cleanup {

namespace {

bool is_word_char(char32_t c) {
  return c == '_' || is_alphanumeric(c);
}

template <typename Predicate>
bool all_chars(std::string_view text, Predicate predicate) {
  for (std::size_t i = 0; i < text.size();) {
    DecodedChar ch = decode_utf8(text, i);
    if (!predicate(ch.code)) return false;
    i += ch.length;
  }
  return true;
}

bool touches_placeholder(const std::vector<ByteRange>& ranges, std::size_t start, std::size_t end) {
  for (const ByteRange& range : ranges) {
    // Both ranges exclude their end, so a match that merely borders a placeholder is allowed: for
    // a placeholder at 5 to 8, a match at 8 to 10 passes and one at 7 to 10 does not.
    if (start < range.end && range.start < end) return true;
  }
  return false;
}

}  // namespace

std::vector<ReplacementPair> dictionary_replacement_pairs(
    const std::vector<settings::UserDictionaryEntry>& entries) {
  std::vector<ReplacementPair> pairs;
  for (const auto& entry : entries) {
    const auto* replacement = std::get_if<settings::ReplacementEntry>(&entry);
    if (replacement == nullptr) continue;
    std::string_view from = trim_white_space(replacement->from);
    std::string_view to = trim_white_space(replacement->to);
    if (from.empty() || to.empty()) continue;
    pairs.push_back({std::string(from), std::string(to)});
  }
  return pairs;
}

std::string carry_case(std::string_view matched, std::string_view replacement) {
  // A capital anywhere in the replacement means its spelling is deliberate, so "GitHub" is kept
  // whatever the case of the match.
  if (!all_chars(replacement, [](char32_t c) { return !is_uppercase(c); })) {
    return std::string(replacement);
  }
  // Case is carried only between texts made wholly of letters; a space, digit or hyphen on either
  // side leaves the replacement as written.
  if (matched.empty() || !all_chars(replacement, is_alphabetic) ||
      !all_chars(matched, is_alphabetic)) {
    return std::string(replacement);
  }
  // With the replacement "group", "TEAM" gives "GROUP", "Team" gives "Group" and "team" gives
  // "group". All capitals must be tested first, since such a word also starts with one.
  if (all_chars(matched, is_uppercase)) return to_uppercase(replacement);
  if (is_uppercase(decode_utf8(matched, 0).code) && !replacement.empty()) {
    DecodedChar first = decode_utf8(replacement, 0);
    std::string out;
    append_uppercase(out, first.code);
    out.append(replacement.substr(first.length));
    return out;
  }
  return std::string(replacement);
}

ReplacementResult apply_dictionary_replacements(std::string_view text,
                                                const std::vector<ReplacementPair>& pairs) {
  ReplacementResult result{std::string(text), {}};
  if (pairs.empty()) return result;
  std::vector<std::string_view> patterns;
  patterns.reserve(pairs.size());
  // No pair is skipped, so a match's pattern index is also its index in pairs.
  for (const auto& pair : pairs)
    patterns.push_back(pair.from);
  const DictionaryMatcher matcher(patterns);
  const std::vector<ByteRange> placeholders = placeholder_ranges(text);

  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (auto match = matcher.find(text, from)) {
    // Moving on before the checks keeps the loop going forward when a match is rejected.
    from = match->end;
    bool starts_word =
        match->start == 0 || !is_word_char(decode_utf8_before(text, match->start).code);
    // "cat" is rejected inside "concatenate" and "my_cat" but accepted in "cat's", as the
    // apostrophe is not a word character.
    bool ends_word = match->end == text.size() || !is_word_char(decode_utf8(text, match->end).code);
    if (!starts_word || !ends_word || touches_placeholder(placeholders, match->start, match->end)) {
      continue;
    }
    const ReplacementPair& pair = pairs[match->pattern];
    std::string_view matched = text.substr(match->start, match->end - match->start);
    std::string replacement = carry_case(matched, pair.to);
    // Copies the untouched text since the last accepted match, including any rejected matches in
    // between.
    out.append(text.substr(copied, match->start - copied));
    out.append(replacement);
    copied = match->end;
    result.transforms.push_back({"vocabulary", fmt::format("{} -> {}", pair.from, pair.to),
                                 std::string(matched), std::move(replacement)});
  }
  if (result.transforms.empty()) return result;
  out.append(text.substr(copied));
  result.text = std::move(out);
  return result;
}

}  // namespace torvel::text_cleanup
