/*
 * Replaces runs of words that match a dictionary term, one correction per pass over the text. The
 * entries first become candidates, each with the forms it may be matched by, and are sorted into
 * buckets by character length. Each pass splits the current text into tokens, lays out windows of
 * up to six of them, scores each unlocked window against its bucket and applies the best match.
 * Byte ranges of inserted terms are carried from pass to pass and moved along with the text, which
 * keeps later corrections off them.
 */
#include "text_cleanup/vocabulary_correction.h"

#include <algorithm>
#include <array>
#include <bit>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "text_cleanup/spans.h"
#include "text_cleanup/unicode_text.h"

namespace torvel::text_cleanup {

namespace {

constexpr std::string_view kCommonWords =
    "a i "
    "am an as at be by do go he if in is it me my no of on or so to up us we "
    "all and any are but can day did for get got had has her him his how ill its new not now one "
    "our out put say she the too use was way who you "
    "also back been best both call does done down each even flow from give good have here into "
    "just keep know last like make mean meet more need only over read same send some take tell "
    "test than that them then they this time very want well were what when will with word work "
    "yeah your "
    "about after again being check could doing email first going other right sorry still their "
    "there these thing think those today where which would "
    "actual before better please really should "
    "because between message testing through "
    "actually tomorrow";

// Must be at least the length of the longest word above, here "actually" and "tomorrow".
// is_common_word rejects longer text before looking it up, so a longer entry would go unfound.
constexpr std::size_t kLongestCommonWord = 8;

// Window texts that never match a term by spelling alone.
constexpr std::array<std::string_view, 3> kBlockedWindows = {"mitre", "adam", "flow"};

bool is_kept_char(char32_t c) {
  return is_alphanumeric(c);
}

// Characters from U+0080 to U+00BF are copied unchanged, while those above go through the full
// Unicode mapping, which may append more than one character.
void append_normalized_char(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(ascii_lower_char(static_cast<char>(c)));
  } else if (c > 0xBF) {
    append_lowercase(out, c);
  } else {
    append_utf8(out, c);
  }
}

// "&" and "'" hold a word together here but are dropped by normalisation, so "R&D" is one token
// with the text "rd".
bool is_token_char(char32_t c) {
  return c == '&' || c == '\'' || is_alphanumeric(c);
}

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return is_ascii_digit(c); });
}

// The edit distance works on these rather than on bytes, so replacing "e" by "é", which takes two
// bytes, counts as one edit.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    DecodedChar ch = decode_utf8(text, i);
    out.push_back(ch.code);
    i += ch.length;
  }
  return out;
}

std::size_t length_gap(std::size_t a, std::size_t b) {
  return a > b ? a - b : b - a;
}

// The character edit distance, or any value above `bound` once it is certain to exceed it.
std::size_t bounded_distance(std::u32string_view a, std::u32string_view b, std::size_t bound) {
  // An edit changes the length by at most one, so a length gap above the bound already proves the
  // distance is too large.
  if (length_gap(a.size(), b.size()) > bound) return bound + 1;
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  // The fixed row serves a `b` of up to 63 characters, because it needs one more cell than `b`
  // has; longer text uses the heap.
  std::array<std::size_t, 64> stack_row{};
  std::vector<std::size_t> heap_row;
  std::size_t* row = stack_row.data();
  if (b.size() + 1 > stack_row.size()) {
    heap_row.resize(b.size() + 1);
    row = heap_row.data();
  }
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // A single row holds the distances from the first i characters of `a` to each prefix of `b`.
    // `diagonal` keeps the previous row's value at j - 1, which the last step overwrote.
    std::size_t diagonal = row[0];
    row[0] = i;
    std::size_t row_min = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
      row_min = std::min(row_min, row[j]);
    }
    // The smallest value of a row cannot fall in later rows, so once it passes the bound the final
    // distance must pass it too.
    if (row_min > bound) return bound + 1;
  }
  return row[b.size()];
}

// A set of characters (folded into 64 buckets): each edit adds or removes at most two members, so
// half the differing members is a lower bound of the edit distance.
std::uint64_t char_mask(std::u32string_view chars) {
  std::uint64_t mask = 0;
  for (char32_t c : chars)
    mask |= std::uint64_t{1} << (c % 64);
  return mask;
}

// A candidate with the code points and character sets of its forms, for the distance tests.
struct PreparedCandidate {
  // Not owned: the candidate must outlive this record and stay at the same address.
  const VocabularyCandidate* candidate;
  std::vector<std::u32string> form_chars;  // parallel to forms
  std::vector<std::uint64_t> form_masks;
  bool has_digit = false;
};

PreparedCandidate prepare(const VocabularyCandidate& candidate) {
  PreparedCandidate prepared{&candidate, {}, {}, has_ascii_digit(candidate.normalized)};
  for (const auto& form : candidate.forms) {
    prepared.form_chars.push_back(code_points(form.text));
    prepared.form_masks.push_back(char_mask(prepared.form_chars.back()));
  }
  return prepared;
}

// What the scoring needs to know of a window, computed once per window.
struct WindowFacts {
  std::string_view raw;
  std::string_view normalized;
  std::u32string_view chars;
  std::uint64_t mask = 0;
  bool common = false;
  bool has_digit = false;
};

WindowFacts facts_of(std::string_view raw, std::string_view normalized, std::u32string_view chars) {
  return {raw,
          normalized,
          chars,
          char_mask(chars),
          is_common_word(normalized),
          has_ascii_digit(normalized)};
}

// Tries the raw spelling first, then the normalised forms, then the edit distance, and returns at
// the first stage that settles the answer. `multi_word` affects only the score for two edits.
std::optional<VocabularyScore> score_prepared(const WindowFacts& window,
                                              const PreparedCandidate& prepared, bool multi_word) {
  const VocabularyCandidate& candidate = *prepared.candidate;
  if (window.raw.size() == candidate.term.size() &&
      equals_ignore_ascii_case(window.raw, candidate.term)) {
    // match_window skips text that already equals the term, so "exact_match" can come back only
    // through score_vocabulary_form.
    return VocabularyScore{100, window.raw == candidate.term ? "exact_match" : "case_only_match"};
  }
  for (const auto& form : candidate.forms) {
    if (form.text == window.normalized) return VocabularyScore{100, term_form_reason(form.kind)};
  }
  // Common words and text with digits must match a form exactly. "route66" is one edit from the
  // term "Route 67", yet gives no match.
  if (window.common || window.has_digit || prepared.has_digit) return std::nullopt;
  // 3 stands for no form within two edits, which is also what bounded_distance returns past its
  // bound of 2. A distance of 0 was answered by the form loop above, so the search can stop at 1.
  std::size_t best = 3;
  for (std::size_t i = 0; i < candidate.forms.size() && best > 1; ++i) {
    // Initials match only when identical, which the form loop above has already tested.
    if (candidate.forms[i].kind == TermFormKind::Initialism) continue;
    if (length_gap(window.chars.size(), prepared.form_chars[i].size()) > 2) continue;
    // More than four differing buckets mean at least three edits. "cat" and "dog" differ in six,
    // so the full distance is not worked out. Characters sharing a bucket can only lower the
    // count, so no real match is lost.
    if (std::popcount(window.mask ^ prepared.form_masks[i]) > 4) continue;
    best = std::min(best, bounded_distance(window.chars, prepared.form_chars[i], 2));
  }
  if (best == 1) return VocabularyScore{90, "edit_distance_1"};
  if (best == 2) {
    // Sizes are in bytes. "mitre" and "miter" are two edits apart but have five bytes each, so
    // they do not match.
    if (std::max(window.normalized.size(), candidate.normalized.size()) < 6) return std::nullopt;
    return VocabularyScore{multi_word ? 80 : 85, "edit_distance_2"};
  }
  return std::nullopt;
}

// One run of consecutive tokens of the current text.
// Its normalised text and code points are views into per-pass buffers: for a start token, each
// larger window extends the previous one, so all of them share one run of the buffers.
struct Window {
  std::size_t first = 0;  // first token
  std::size_t count = 0;  // tokens
  std::size_t start = 0;  // bytes
  std::size_t end = 0;
  std::string_view normalized;
  std::u32string_view chars;
  bool locked = false;  // overlaps an inserted term, code, an address or a path
};

struct Range {
  std::size_t start;
  std::size_t end;
};

// A match found by the search, with its place in the order candidates, start tokens and window
// sizes are visited in.
struct Found {
  // An index into the candidate list. `window` points into the pass's window list, which must not
  // grow or be cleared while this record is in use.
  std::size_t candidate = 0;
  const Window* window = nullptr;
  std::int32_t confidence = 0;
  std::string_view reason;
};

// The best match is the one with the highest confidence, then the most tokens, then the one met
// first when walking candidates in order, each over start tokens and then window sizes.
bool better_match(const Found& a, const Found& b) {
  // Confidence outranks length: one word at 100 beats three words at 90. Full ties return false,
  // so the caller keeps the match it already has.
  if (a.confidence != b.confidence) return a.confidence > b.confidence;
  if (a.window->count != b.window->count) return a.window->count > b.window->count;
  if (a.candidate != b.candidate) return a.candidate < b.candidate;
  return a.window->first < b.window->first;
}

constexpr std::size_t kLargestWindow = 6;

struct TextHash {
  using is_transparent = void;
  // Together with std::equal_to<>, this lets the cache be searched by a view without building a
  // string. The standard gives a std::string and a view of the same characters the same hash.
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// A candidate that matches a window, with the confidence and the reason.
struct WindowMatch {
  std::size_t candidate = 0;
  std::int32_t confidence = 0;
  std::string_view reason;
};

// Whether a window of two or more words reads as ordinary speech that must not be merged into the
// term: every word is a common word ("all is on" is not Allison), or the match is only a near
// spelling and some word is a common word ("my son" is not Mason, "I think" is not Thing). A common
// word that is one of the term's own words ("of" in Point of Sale) does not count.
bool is_ordinary_speech(const Window& window, const std::vector<WordToken>& tokens,
                        const VocabularyCandidate& candidate, std::string_view reason) {
  if (window.count < 2) return false;
  std::size_t common = 0;
  for (std::size_t k = window.first; k < window.first + window.count; ++k) {
    const std::string& word = tokens[k].text;
    // With the term "Point of Sale", "point of sail" has no word that counts here: "of" belongs to
    // the term and the others are not listed. Its two-edit match therefore stands.
    if (is_common_word(word) &&
        std::find(candidate.token_forms.begin(), candidate.token_forms.end(), word) ==
            candidate.token_forms.end()) {
      ++common;
    }
  }
  if (common == window.count) return true;
  const bool near_spelling = reason == "edit_distance_1" || reason == "edit_distance_2";
  return near_spelling && common > 0;
}

// Every candidate of the bucket that matches the window, passing the confidence gates and the
// acceptance test.
std::vector<WindowMatch> match_window(const Window& window, std::string_view raw,
                                      const std::vector<WordToken>& tokens,
                                      const std::vector<std::size_t>& bucket,
                                      const std::vector<VocabularyCandidate>& candidates,
                                      const std::vector<PreparedCandidate>& prepared) {
  std::vector<WindowMatch> matches;
  const WindowFacts facts = facts_of(raw, window.normalized, window.chars);
  for (std::size_t c : bucket) {
    const VocabularyCandidate& candidate = candidates[c];
    const std::size_t n = candidate.token_count;
    // A window may have one word more than the term, so that a split word is found: "mac book" can
    // match "MacBook", but three words cannot. Six words stay the limit even for longer terms.
    if (window.count > std::min<std::size_t>(n + 1, kLargestWindow)) continue;
    // Text that already reads as the term would score 100 and use up one of the limited
    // corrections without changing anything.
    if (raw == candidate.term) continue;
    // A single word of a multi-word term is never expanded to the term.
    if (n >= 2 && window.count == 1 &&
        std::find(candidate.token_forms.begin(), candidate.token_forms.end(), window.normalized) !=
            candidate.token_forms.end()) {
      continue;
    }
    const bool multi_word = n >= 2 || window.count >= 2;
    auto score = score_prepared(facts, prepared[c], multi_word);
    if (!score) continue;
    // The bonus raises two edits in a multi-word match from 80 to 90. The sum can reach 110, so it
    // is capped at 100 when stored.
    const std::int32_t value = score->score + (candidate.ai_learned ? 10 : 0);
    bool accept_flag = false;
    if (score->reason == "initialism_match") {
      if (value < 90) continue;
      accept_flag = multi_word;
    } else if (window.count >= 2) {
      if (value < 75) continue;
      accept_flag = true;
    } else {
      // Two edits score 85 between a single word and a one-word term, which just meets the gate.
      // Against a longer term they score 80, hence the lower gate; a gate above the score would
      // drop such matches.
      if (value < (n == 1 ? 85 : 75)) continue;
      accept_flag = n >= 2;
    }
    // `accept_flag` takes the place of `multi_word` in this test and lets a common word or a run
    // of several words through its final check.
    if (!accept_vocabulary_match(window.normalized, candidate.normalized, accept_flag,
                                 score->reason)) {
      continue;
    }
    if (is_ordinary_speech(window, tokens, candidate, score->reason)) continue;
    matches.push_back({c, std::min(value, 100), score->reason});
  }
  return matches;
}

}  // namespace

// Spaces and punctuation vanish without a trace, so "mac book", "Mac-Book" and "MacBook" all give
// "macbook". This is what lets a window of several words equal a one-word term.
std::string normalize_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    DecodedChar ch = decode_utf8(text, i);
    if (is_kept_char(ch.code)) append_normalized_char(out, ch.code);
    i += ch.length;
  }
  return out;
}

void push_word_token(std::vector<WordToken>& tokens, std::string_view text, std::size_t start,
                     std::size_t end) {
  std::string normalized = normalize_tokens(text.substr(start, end - start));
  // A run of only "&" or "'" normalises to nothing and yields no token. For the others, the
  // offsets still cover the original bytes, including apostrophes missing from the token's text.
  if (normalized.empty()) return;
  tokens.push_back({std::move(normalized), start, end});
}

std::vector<WordToken> tokenize_words(std::string_view text) {
  std::vector<WordToken> tokens;
  std::size_t i = 0;
  std::size_t run_start = std::string_view::npos;
  while (i < text.size()) {
    DecodedChar ch = decode_utf8(text, i);
    bool word = is_token_char(ch.code);
    if (word && run_start == std::string_view::npos) run_start = i;
    if (!word && run_start != std::string_view::npos) {
      push_word_token(tokens, text, run_start, i);
      run_start = std::string_view::npos;
    }
    i += ch.length;
  }
  // A run that reaches the end of the text has no following character to close it.
  if (run_start != std::string_view::npos) push_word_token(tokens, text, run_start, text.size());
  return tokens;
}

// accept_vocabulary_match and match_window compare these texts, so a reworded reason must be
// changed there too.
std::string_view term_form_reason(TermFormKind kind) {
  switch (kind) {
    case TermFormKind::ExactLowercase:
      return "exact_lowercase_match";
    case TermFormKind::AlternateAlias:
      return "alternate_alias_match";
    case TermFormKind::Initialism:
      return "initialism_match";
  }
  return "exact_lowercase_match";
}

// Gives one to three forms, sorted by text and without duplicates: the normalised term, a spelling
// with "attack" for "att&ck", and the initials of a term with several words.
std::vector<TermForm> term_alias_forms(std::string_view term, std::string_view normalized) {
  std::vector<TermForm> forms;
  forms.push_back({std::string(normalized), TermFormKind::ExactLowercase});

  std::string lower;
  for (std::size_t i = 0; i < term.size();) {
    DecodedChar ch = decode_utf8(term, i);
    append_lowercase(lower, ch.code);
    i += ch.length;
  }
  // Normalising drops the "&", so "MITRE ATT&CK" has the form "mitreattck". This alias adds
  // "mitreattack", the spelling with the ordinary word. The search needs lower-cased text that
  // still has its "&".
  if (lower.find("att&ck") != std::string::npos) {
    std::string alias;
    std::size_t at = 0;
    for (std::size_t found = lower.find("att&ck"); found != std::string::npos;
         found = lower.find("att&ck", at)) {
      alias.append(lower, at, found - at);
      alias.append("attack");
      at = found + 6;
    }
    alias.append(lower, at);
    forms.push_back({normalize_tokens(alias), TermFormKind::AlternateAlias});
  }

  const auto tokens = tokenize_words(term);
  if (tokens.size() >= 2) {
    std::string initials;
    for (const auto& token : tokens) {
      // The first character is copied by its decoded length, since a letter outside ASCII takes
      // several bytes. "Point of Sale" gives "pos".
      initials.append(token.text, 0, decode_utf8(token.text, 0).length);
    }
    forms.push_back({std::move(initials), TermFormKind::Initialism});
  }

  // The stable sort keeps equal texts in the order they were added, and std::unique keeps the
  // first. For "A B" both the term and its initials give "ab"; the exact form survives and stays
  // open to the edit distance.
  std::stable_sort(forms.begin(), forms.end(),
                   [](const TermForm& a, const TermForm& b) { return a.text < b.text; });
  forms.erase(std::unique(forms.begin(), forms.end(),
                          [](const TermForm& a, const TermForm& b) { return a.text == b.text; }),
              forms.end());
  return forms;
}

std::vector<VocabularyCandidate> collect_vocabulary_candidates(
    const std::vector<settings::UserDictionaryEntry>& entries, std::size_t limit) {
  std::vector<VocabularyCandidate> candidates;
  std::unordered_set<std::string> seen;
  for (const auto& entry : entries) {
    // The limit counts accepted candidates, so other kinds of entry, blank words and duplicates do
    // not use it up.
    if (candidates.size() >= limit) break;
    const auto* vocabulary = std::get_if<settings::VocabularyEntry>(&entry);
    if (vocabulary == nullptr) continue;
    std::string_view term = trim_white_space(vocabulary->word);
    if (term.empty()) continue;
    std::string normalized = normalize_tokens(term);
    // Terms with the same normalised form would compete for the same text, so the first entry
    // wins: "Mac Book" after "MacBook" is dropped. A term without letters or digits is dropped as
    // well.
    if (normalized.empty() || !seen.insert(normalized).second) continue;
    VocabularyCandidate candidate;
    candidate.term = std::string(term);
    // Must come before `normalized` is moved from on the next line, because the forms are built
    // from it.
    candidate.forms = term_alias_forms(term, normalized);
    candidate.normalized = std::move(normalized);
    for (auto& token : tokenize_words(term))
      candidate.token_forms.push_back(std::move(token.text));
    candidate.token_count = std::max<std::size_t>(1, candidate.token_forms.size());
    candidate.ai_learned = vocabulary->ai_learned;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::optional<VocabularyScore> score_vocabulary_form(std::string_view raw_text,
                                                     std::string_view normalized,
                                                     const VocabularyCandidate& candidate,
                                                     bool multi_word) {
  // Named so that it outlives the facts, which only view it.
  const std::u32string chars = code_points(normalized);
  return score_prepared(facts_of(raw_text, normalized, chars), prepare(candidate), multi_word);
}

bool accept_vocabulary_match(std::string_view normalized, std::string_view candidate_normalized,
                             bool multi_word, std::string_view reason) {
  // Equal text passes before the blocked and common word tests, so a term "Flow" can still correct
  // the case of "flow".
  if (normalized == candidate_normalized) return true;
  if (std::find(kBlockedWindows.begin(), kBlockedWindows.end(), normalized) !=
      kBlockedWindows.end()) {
    return false;
  }
  // Initials skip the length test below. "ab" for the term "Al Bo" would fail it, with two and
  // four bytes.
  if (reason == "exact_lowercase_match" || reason == "case_only_match" ||
      reason == "initialism_match") {
    return multi_word || !is_common_word(normalized);
  }
  // Short text is too easily one edit from another word: "jon" scores 90 against "John" but is
  // refused, at three and four bytes.
  if (normalized.size() < 5 && candidate_normalized.size() < 5) return false;
  return multi_word || !is_common_word(normalized);
}

bool is_common_word(std::string_view normalized) {
  if (normalized.size() > kLongestCommonWord) return false;
  // Built once, on the first call that gets this far. The set holds views into the constant list,
  // which lasts for the whole program.
  static const std::unordered_set<std::string_view> words = [] {
    std::unordered_set<std::string_view> set;
    std::string_view list = kCommonWords;
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find(' ', start);
      if (end == std::string_view::npos) end = list.size();
      if (end > start) set.insert(list.substr(start, end - start));
      start = end + 1;
    }
    return set;
  }();
  return words.contains(normalized);
}

VocabularyResult apply_vocabulary(std::string_view text,
                                  const std::vector<settings::UserDictionaryEntry>& entries) {
  VocabularyResult result{std::string(text), {}};
  const auto candidates = collect_vocabulary_candidates(entries);
  if (candidates.empty() || is_all_white_space(text)) return result;

  // Candidates by the window length (in characters) they can match: a form's own length for an
  // exact form match, and up to two more or fewer characters for the edit distance.
  std::vector<PreparedCandidate> prepared;
  prepared.reserve(candidates.size());
  std::vector<std::vector<std::size_t>> by_length;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    prepared.push_back(prepare(candidates[c]));
    for (std::size_t f = 0; f < candidates[c].forms.size(); ++f) {
      const std::size_t length = prepared[c].form_chars[f].size();
      const bool initialism = candidates[c].forms[f].kind == TermFormKind::Initialism;
      // A seven-letter form goes into buckets 5 to 9, an initialism only into its own length.
      // Forms shorter than two characters keep their length as the lower end, because subtracting
      // 2 would wrap around.
      const std::size_t low = initialism || length < 2 ? length : length - 2;
      const std::size_t high = initialism ? length : length + 2;
      if (by_length.size() <= high) by_length.resize(high + 1);
      for (std::size_t l = low; l <= high; ++l) {
        // Forms of one candidate can cover the same length. They are added one after another, so
        // checking the last entry is enough to list the candidate once.
        if (by_length[l].empty() || by_length[l].back() != c) by_length[l].push_back(c);
      }
    }
  }
  for (auto& bucket : by_length) {
    std::sort(bucket.begin(), bucket.end());
    bucket.erase(std::unique(bucket.begin(), bucket.end()), bucket.end());
  }

  // Byte offsets into the current text, brought up to date after each correction.
  std::vector<Range> inserted;  // terms put in by earlier corrections
  std::vector<Window> windows;
  std::unordered_map<std::string, std::vector<WindowMatch>, TextHash, std::equal_to<>>
      matches_by_text;
  std::vector<std::u32string> token_chars;
  std::string normalized_buffer;
  std::u32string chars_buffer;
  // One correction is made per pass because it shifts the text behind it and changes which windows
  // exist. Inserted terms are locked, so each pass can only use words not yet replaced.
  while (result.corrections.size() < kVocabularyCorrectionLimit) {
    const std::string& current = result.text;
    const auto tokens = tokenize_words(current);
    if (tokens.empty()) break;
    token_chars.clear();
    for (const auto& token : tokens)
      token_chars.push_back(code_points(token.text));
    // Code, addresses and paths are left exactly as dictated.
    const std::vector<ByteRange> machine_text = machine_text_ranges(current);

    // Each start token's run of up to six tokens, laid out once; its windows are its prefixes.
    windows.clear();
    normalized_buffer.clear();
    chars_buffer.clear();
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // buffer offsets per start token
    for (std::size_t first = 0; first < tokens.size(); ++first) {
      runs.emplace_back(normalized_buffer.size(), chars_buffer.size());
      for (std::size_t k = first; k < tokens.size() && k < first + kLargestWindow; ++k) {
        normalized_buffer += tokens[k].text;
        chars_buffer += token_chars[k];
      }
    }
    // The views are taken only now that both buffers are full, since appending could move their
    // storage. For "mac book pro" the text buffer is "macbookprobookpropro" with runs at 0, 10 and
    // 17, so the window "book" is four bytes from offset 10.
    for (std::size_t first = 0; first < tokens.size(); ++first) {
      std::size_t text_length = 0;
      std::size_t char_length = 0;
      for (std::size_t count = 1; count <= kLargestWindow && first + count <= tokens.size();
           ++count) {
        text_length += tokens[first + count - 1].text.size();
        char_length += token_chars[first + count - 1].size();
        Window window;
        window.first = first;
        window.count = count;
        window.start = tokens[first].start;
        window.end = tokens[first + count - 1].end;
        window.normalized =
            std::string_view(normalized_buffer).substr(runs[first].first, text_length);
        window.chars = std::u32string_view(chars_buffer).substr(runs[first].second, char_length);
        // Ends are exclusive, so ranges that merely touch do not overlap: 0 to 5 leaves a window
        // at 5 to 8 free.
        auto overlaps = [&](std::size_t start, std::size_t end) {
          return window.start < end && start < window.end;
        };
        window.locked = std::any_of(inserted.begin(), inserted.end(),
                                    [&](Range r) { return overlaps(r.start, r.end); }) ||
                        std::any_of(machine_text.begin(), machine_text.end(),
                                    [&](ByteRange r) { return overlaps(r.start, r.end); });
        windows.push_back(window);
      }
    }

    std::optional<Found> best;
    for (const Window& window : windows) {
      // Locking depends on where the window lies, not on its text, so it is tested here and kept
      // out of the cache. The length test also guards the bucket index below.
      if (window.locked || window.chars.size() >= by_length.size()) continue;
      const auto& bucket = by_length[window.chars.size()];
      if (bucket.empty()) continue;
      // Runs from the first token to the last with everything between, so a hyphen or comma inside
      // the window is replaced along with the words.
      const std::string_view raw(current.data() + window.start, window.end - window.start);
      // What matches a window depends on its text alone, and most windows come back unchanged
      // in the next pass.
      auto cached = matches_by_text.find(raw);
      if (cached == matches_by_text.end()) {
        cached = matches_by_text
                     .emplace(std::string(raw),
                              match_window(window, raw, tokens, bucket, candidates, prepared))
                     .first;
      }
      for (const WindowMatch& match : cached->second) {
        Found found{match.candidate, &window, match.confidence, match.reason};
        if (!best || better_match(found, *best)) best = found;
      }
    }
    if (!best) break;

    const std::size_t start = best->window->start;
    const std::size_t end = best->window->end;
    const std::string& term = candidates[best->candidate].term;
    VocabularyCorrection correction;
    correction.from = current.substr(start, end - start);
    correction.to = term;
    correction.confidence = best->confidence;
    correction.reason = std::string(best->reason);
    // Built as a separate string because `current` refers to result.text, which must stay intact
    // until the last read of it.
    std::string next = current.substr(0, start) + term + current.substr(end);
    // Signed, because a term may be shorter than the text it replaces: "MacBook" for "mac book"
    // gives 7 - 8 = -1.
    const auto shift =
        static_cast<std::ptrdiff_t>(term.size()) - static_cast<std::ptrdiff_t>(end - start);
    for (Range& range : inserted) {
      // A locked window cannot be chosen, so each earlier term lies wholly before or wholly after
      // this one. Only those after it move: with a shift of -1, 20 to 25 becomes 19 to 24.
      if (range.start >= end) {
        range.start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(range.start) + shift);
        range.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(range.end) + shift);
      }
    }
    inserted.push_back({start, start + term.size()});
    result.corrections.push_back(std::move(correction));
    result.text = std::move(next);
  }
  return result;
}

}  // namespace torvel::text_cleanup
