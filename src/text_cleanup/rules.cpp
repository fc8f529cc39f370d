/*
 * Holds the text rewrites that run_rule_pipeline applies one after another, and the table that
 * fixes their order. The simple ones hand a pattern from cleanup_patterns() and a template to the
 * regex wrapper. The two repeat rules share a path: split_rule_words finds word offsets, the rule
 * marks words in a `keep` vector, and join_kept_words rebuilds the text from both. The two word
 * lists keep ordinary word pairs from being repaired.
 */
#include "text_cleanup/rules.h"

#include <algorithm>
#include <unordered_set>

#include "text_cleanup/cleanup_patterns.h"
#include "text_cleanup/unicode_text.h"

namespace torvel::text_cleanup {

namespace {

// Short words that are too common to be a cut-off start of the next word. Only two- to
// four-letter words are ever looked up.
constexpr std::string_view kFalseStartCommonWords =
    "an as at be by do go he if in is it me my no of on or so to up us we am us ah oh ok uh um id "
    "and any are but can car cat did dog for get got had has her him his how its let may new not "
    "now old one our out own put say see she the too two use was way who why you yes all off did "
    "men set run ran win won big bad low top buy bye guy boy ago act add age air art bag bar bed "
    "bit box boy cup cut dad day die eat end eye far few fit fly fun gas god gun hit hot ice ill "
    "job key kid law lay leg lie lot low man map mom net oil pay pen pop pro raw red rid row sad "
    "sea sit six ski sky son sum sun tax tea ten tie tip top try war wet wig win yet that this "
    "with from have they will your what when make like time just know take into year good some "
    "them then look only come over also back after work well even want give most find tell many "
    "much long down next last need part kind such case fact team week plan best left open high "
    "name true real able live free head hand show must told feel seem lose lost side sure told "
    "felt born data form list love made main mind same stop term thus town type view wait walk "
    "wall want wash wear week went were wide wife wind wine wing wish with wood word wore year "
    "yard";

// Words that are often said twice on purpose.
constexpr std::string_view kDuplicateKeepWords =
    "is no ok ha ho ne so had bye hey yes that yeah very really";

// The set stores views into `words` instead of copies, so the list must outlive it; the two
// callers pass string constants. Repeated entries such as "told" merge, and a double space adds no
// empty word.
std::unordered_set<std::string_view> word_set(std::string_view words) {
  std::unordered_set<std::string_view> set;
  std::size_t start = 0;
  while (start < words.size()) {
    std::size_t end = words.find(' ', start);
    if (end == std::string_view::npos) end = words.size();
    if (end > start) set.insert(words.substr(start, end - start));
    start = end + 1;
  }
  return set;
}

RuleOutcome replace_with_template(const Regex& pattern, std::string_view text,
                                  std::string_view replacement) {
  return pattern.replace_all_template(text, replacement);
}

std::string_view slice(std::string_view text, std::size_t start, std::size_t end) {
  return text.substr(start, end - start);
}

// A gap that separates two words only by white space (and is not empty).
bool is_white_space_gap(std::string_view gap) {
  return !gap.empty() && is_all_white_space(gap);
}

}  // namespace

// Matching is exact, so the caller must lower-case the word first. The set is built on the first
// call and kept.
bool is_false_start_common_word(std::string_view lower_word) {
  static const auto words = word_set(kFalseStartCommonWords);
  return words.contains(lower_word);
}

bool is_duplicate_keep_word(std::string_view lower_word) {
  static const auto words = word_set(kDuplicateKeepWords);
  return words.contains(lower_word);
}

RuleOutcome normalize_line_endings(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // Skips the "\n" of a "\r\n" pair, so "a\r\nb\rc" becomes "a\nb\nc" without an extra line
      // break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

RuleOutcome trim_outer(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.size() == text.size()) return std::nullopt;
  return std::string(trimmed);
}

RuleOutcome collapse_blank_lines(std::string_view text) {
  return replace_with_template(cleanup_patterns().blank_lines, text, "\n\n");
}

RuleOutcome remove_space_before_punct(std::string_view text) {
  return replace_with_template(cleanup_patterns().space_before_punct, text, "$1");
}

RuleOutcome normalize_space_after_punct(std::string_view text) {
  return replace_with_template(cleanup_patterns().space_after_punct, text, "$1 $2");
}

RuleOutcome collapse_inline_spaces(std::string_view text) {
  return replace_with_template(cleanup_patterns().inline_spaces, text, " ");
}

RuleOutcome remove_hesitations(std::string_view text) {
  const auto& patterns = cleanup_patterns();
  // Two fillers in a row share the delimiter between them, so one pass removes only the first.
  std::string current(text);
  while (auto next = patterns.hesitation.replace_all_template(current, "$1$2")) {
    // Ends the loop when a replacement reproduces its input, which would otherwise repeat forever.
    if (*next == current) break;
    current = std::move(*next);
  }
  if (current == text) return std::nullopt;
  // Reached after a filler was removed, so this rule leaves the commas alone in a text without
  // fillers.
  if (auto merged = patterns.comma_run.replace_all_template(current, ",")) return merged;
  return current;
}

RuleOutcome repair_false_starts(std::string_view text) {
  return cleanup_patterns().false_start.replace_all(text, [](const RegexMatch& match) {
    std::string cut = ascii_lower(match.group(1));
    std::string full = ascii_lower(match.group(2));
    // The first word is dropped if it is a strict prefix of the second and not a common word:
    // "tomo" before "tomorrow" goes, while "the" before "them" stays because it is in the list.
    // Equal words are left to collapse_duplicate_word.
    if (cut.size() < full.size() && full.starts_with(cut) && !is_false_start_common_word(cut)) {
      return std::string(match.group(2));
    }
    return std::string(match.text());
  });
}

// Works on bytes, so digits and non-ASCII letters end a word: "don't" is one word, but in "café"
// the word is "caf" and the "é" falls into the gap, where the white-space check of the repeat
// rules then stops a match.
std::vector<RuleWord> split_rule_words(std::string_view text) {
  std::vector<RuleWord> words;
  std::size_t i = 0;
  while (i < text.size()) {
    auto is_word_byte = [&](std::size_t at) {
      return is_ascii_letter(text[at]) || text[at] == '\'';
    };
    if (!is_word_byte(i)) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && is_word_byte(i))
      ++i;
    words.push_back({start, i});
  }
  return words;
}

// `keep` needs one entry per word. For "the the cat" with the second word dropped, it copies bytes
// 0 to 3, jumps to 7 and appends " cat". A dropped first word has no word before it, so the gap
// after it stays.
std::string join_kept_words(std::string_view text, const std::vector<RuleWord>& words,
                            const std::vector<bool>& keep) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (keep[i]) continue;
    std::size_t cut_from = i == 0 ? words[i].start : words[i - 1].end;
    cut_from = std::max(cut_from, copied);
    out.append(slice(text, copied, cut_from));
    copied = words[i].end;
  }
  out.append(text.substr(copied));
  return out;
}

RuleOutcome collapse_duplicate_word(std::string_view text) {
  const auto words = split_rule_words(text);
  if (words.size() < 2) return std::nullopt;
  std::vector<bool> keep(words.size(), true);
  bool dropped = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    // A word just dropped is not compared with its successor, so "the the the" becomes "the the".
    if (!keep[i - 1]) continue;
    std::string_view previous = slice(text, words[i - 1].start, words[i - 1].end);
    std::string_view current = slice(text, words[i].start, words[i].end);
    // Punctuation in the gap, as in "well, well", keeps both words. The first copy survives with
    // its own case: "The the" gives "The".
    if (is_white_space_gap(slice(text, words[i - 1].end, words[i].start)) &&
        equals_ignore_ascii_case(previous, current) &&
        !is_duplicate_keep_word(ascii_lower(previous))) {
      keep[i] = false;
      dropped = true;
    }
  }
  if (!dropped) return std::nullopt;
  return join_kept_words(text, words, keep);
}

RuleOutcome collapse_short_repeat_phrase(std::string_view text) {
  const auto words = split_rule_words(text);
  const std::size_t count = words.size();
  if (count < 4) return std::nullopt;
  std::vector<bool> keep(count, true);
  bool dropped = false;
  for (std::size_t n : {4u, 3u, 2u}) {
    if (count < 2 * n) continue;
    std::size_t i = 0;
    while (i + 2 * n <= count) {
      bool repeat = true;
      for (std::size_t k = i; k < i + 2 * n && repeat; ++k) {
        if (!keep[k]) repeat = false;
        if (repeat && k > i && !is_white_space_gap(slice(text, words[k - 1].end, words[k].start))) {
          repeat = false;
        }
      }
      if (repeat) {
        // Compares both halves as raw text, so the gaps inside them must match too, while the gap
        // between the halves may be other white space.
        repeat =
            equals_ignore_ascii_case(slice(text, words[i].start, words[i + n - 1].end),
                                     slice(text, words[i + n].start, words[i + 2 * n - 1].end));
      }
      if (repeat) {
        for (std::size_t k = i + n; k < i + 2 * n; ++k)
          keep[k] = false;
        dropped = true;
        i += 2 * n;
      } else {
        ++i;
      }
    }
  }
  if (!dropped) return std::nullopt;
  return join_kept_words(text, words, keep);
}

const std::array<CleanupRule, kCleanupRuleCount>& cleanup_rule_table() {
  // The array size must equal the number of entries: a larger kCleanupRuleCount would leave null
  // `apply` pointers for run_rule_pipeline to call. The entries ending in "_final" run the same
  // functions again after the rules that remove words; their own names tell the runs apart in the
  // recorded transforms.
  static constexpr std::array<CleanupRule, kCleanupRuleCount> table{{
      {"normalize_line_endings", normalize_line_endings},
      {"trim_outer", trim_outer},
      {"collapse_blank_lines", collapse_blank_lines},
      {"remove_space_before_punct", remove_space_before_punct},
      {"normalize_space_after_punct", normalize_space_after_punct},
      {"collapse_inline_spaces", collapse_inline_spaces},
      {"remove_hesitations", remove_hesitations},
      {"repair_false_starts", repair_false_starts},
      {"collapse_duplicate_word", collapse_duplicate_word},
      {"collapse_short_repeat_phrase", collapse_short_repeat_phrase},
      {"collapse_inline_spaces_final", collapse_inline_spaces},
      {"remove_space_before_punct_final", remove_space_before_punct},
      {"trim_outer_final", trim_outer},
  }};
  return table;
}

}  // namespace torvel::text_cleanup
