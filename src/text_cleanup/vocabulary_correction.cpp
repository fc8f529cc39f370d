#include "text_cleanup/vocabulary_correction.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <variant>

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

// Window texts that never match a term by spelling alone.
constexpr std::array<std::string_view, 3> kBlockedWindows = {"mitre", "adam", "flow"};

bool is_kept_char(char32_t c) {
  return is_alphanumeric(c);
}

void append_normalized_char(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(ascii_lower_char(static_cast<char>(c)));
  } else if (c > 0xBF) {
    append_lowercase(out, c);
  } else {
    append_utf8(out, c);
  }
}

bool is_token_char(char32_t c) {
  return c == '&' || c == '\'' || is_alphanumeric(c);
}

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return is_ascii_digit(c); });
}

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
  if (length_gap(a.size(), b.size()) > bound) return bound + 1;
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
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
    std::size_t diagonal = row[0];
    row[0] = i;
    std::size_t row_min = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
      row_min = std::min(row_min, row[j]);
    }
    if (row_min > bound) return bound + 1;
  }
  return row[b.size()];
}

// A candidate with the code points of its forms, for the distance tests.
struct PreparedCandidate {
  const VocabularyCandidate* candidate;
  std::vector<std::u32string> form_chars;  // parallel to forms
};

PreparedCandidate prepare(const VocabularyCandidate& candidate) {
  PreparedCandidate prepared{&candidate, {}};
  for (const auto& form : candidate.forms)
    prepared.form_chars.push_back(code_points(form.text));
  return prepared;
}

std::optional<VocabularyScore> score_prepared(std::string_view raw_text,
                                              std::string_view normalized,
                                              std::u32string_view normalized_chars,
                                              const PreparedCandidate& prepared, bool multi_word) {
  const VocabularyCandidate& candidate = *prepared.candidate;
  if (raw_text.size() == candidate.term.size() &&
      equals_ignore_ascii_case(raw_text, candidate.term)) {
    return VocabularyScore{100, raw_text == candidate.term ? "exact_match" : "case_only_match"};
  }
  for (const auto& form : candidate.forms) {
    if (form.text == normalized) return VocabularyScore{100, term_form_reason(form.kind)};
  }
  if (is_common_word(normalized) || has_ascii_digit(normalized) ||
      has_ascii_digit(candidate.normalized)) {
    return std::nullopt;
  }
  std::size_t best = 3;
  for (std::size_t i = 0; i < candidate.forms.size(); ++i) {
    if (candidate.forms[i].kind == TermFormKind::Initialism) continue;
    best = std::min(best, bounded_distance(normalized_chars, prepared.form_chars[i], 2));
  }
  if (best == 1) return VocabularyScore{90, "edit_distance_1"};
  if (best == 2) {
    if (std::max(normalized.size(), candidate.normalized.size()) < 6) return std::nullopt;
    return VocabularyScore{multi_word ? 80 : 85, "edit_distance_2"};
  }
  return std::nullopt;
}

// One run of consecutive tokens of the current text.
struct Window {
  std::size_t first = 0;  // first token
  std::size_t count = 0;  // tokens
  std::size_t start = 0;  // bytes
  std::size_t end = 0;
  std::string normalized;
  std::u32string normalized_chars;
  bool overlaps_inserted = false;
};

struct Range {
  std::size_t start;
  std::size_t end;
};

struct BestMatch {
  const Window* window = nullptr;
  const VocabularyCandidate* candidate = nullptr;
  std::int32_t confidence = 0;
  std::string_view reason;
};

constexpr std::size_t kLargestWindow = 6;

}  // namespace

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
  if (run_start != std::string_view::npos) push_word_token(tokens, text, run_start, text.size());
  return tokens;
}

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

std::vector<TermForm> term_alias_forms(std::string_view term, std::string_view normalized) {
  std::vector<TermForm> forms;
  forms.push_back({std::string(normalized), TermFormKind::ExactLowercase});

  std::string lower;
  for (std::size_t i = 0; i < term.size();) {
    DecodedChar ch = decode_utf8(term, i);
    append_lowercase(lower, ch.code);
    i += ch.length;
  }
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
      initials.append(token.text, 0, decode_utf8(token.text, 0).length);
    }
    forms.push_back({std::move(initials), TermFormKind::Initialism});
  }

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
    if (candidates.size() >= limit) break;
    const auto* vocabulary = std::get_if<settings::VocabularyEntry>(&entry);
    if (vocabulary == nullptr) continue;
    std::string_view term = trim_white_space(vocabulary->word);
    if (term.empty()) continue;
    std::string normalized = normalize_tokens(term);
    if (normalized.empty() || !seen.insert(normalized).second) continue;
    VocabularyCandidate candidate;
    candidate.term = std::string(term);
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
  return score_prepared(raw_text, normalized, code_points(normalized), prepare(candidate),
                        multi_word);
}

bool accept_vocabulary_match(std::string_view normalized, std::string_view candidate_normalized,
                             bool multi_word, std::string_view reason) {
  if (normalized == candidate_normalized) return true;
  if (std::find(kBlockedWindows.begin(), kBlockedWindows.end(), normalized) !=
      kBlockedWindows.end()) {
    return false;
  }
  if (reason == "exact_lowercase_match" || reason == "case_only_match" ||
      reason == "initialism_match") {
    return multi_word || !is_common_word(normalized);
  }
  if (normalized.size() < 5 && candidate_normalized.size() < 5) return false;
  return multi_word || !is_common_word(normalized);
}

bool is_common_word(std::string_view normalized) {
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
  std::vector<PreparedCandidate> prepared;
  prepared.reserve(candidates.size());
  for (const auto& candidate : candidates)
    prepared.push_back(prepare(candidate));

  std::vector<Range> inserted;  // terms put in by earlier corrections
  while (result.corrections.size() < kVocabularyCorrectionLimit) {
    const std::string& current = result.text;
    const auto tokens = tokenize_words(current);
    if (tokens.empty()) break;

    // Every window of up to six tokens, in order of start token, then size; indexed by its
    // normalised text and by its length in characters so each candidate visits only the windows
    // that can match it.
    std::vector<Window> windows;
    windows.reserve(tokens.size() * kLargestWindow);
    for (std::size_t first = 0; first < tokens.size(); ++first) {
      std::string normalized;
      for (std::size_t count = 1; count <= kLargestWindow && first + count <= tokens.size();
           ++count) {
        normalized += tokens[first + count - 1].text;
        Window window;
        window.first = first;
        window.count = count;
        window.start = tokens[first].start;
        window.end = tokens[first + count - 1].end;
        window.normalized = normalized;
        window.normalized_chars = code_points(normalized);
        window.overlaps_inserted = std::any_of(inserted.begin(), inserted.end(), [&](Range r) {
          return window.start < r.end && r.start < window.end;
        });
        windows.push_back(std::move(window));
      }
    }
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_text;
    std::vector<std::vector<std::size_t>> by_length;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      by_text[windows[i].normalized].push_back(i);
      std::size_t length = windows[i].normalized_chars.size();
      if (by_length.size() <= length) by_length.resize(length + 1);
      by_length[length].push_back(i);
    }

    BestMatch best;
    std::vector<std::size_t> visit;
    for (const PreparedCandidate& entry : prepared) {
      const VocabularyCandidate& candidate = *entry.candidate;
      const std::size_t n = candidate.token_count;
      const std::size_t largest = std::min<std::size_t>(n + 1, kLargestWindow);
      const std::int32_t threshold = n == 1 ? 85 : 75;

      visit.clear();
      for (std::size_t f = 0; f < candidate.forms.size(); ++f) {
        if (auto found = by_text.find(candidate.forms[f].text); found != by_text.end()) {
          visit.insert(visit.end(), found->second.begin(), found->second.end());
        }
        if (candidate.forms[f].kind == TermFormKind::Initialism) continue;
        std::size_t length = entry.form_chars[f].size();
        for (std::size_t l = length > 2 ? length - 2 : 0; l <= length + 2 && l < by_length.size();
             ++l) {
          visit.insert(visit.end(), by_length[l].begin(), by_length[l].end());
        }
      }
      std::sort(visit.begin(), visit.end());
      visit.erase(std::unique(visit.begin(), visit.end()), visit.end());

      for (std::size_t index : visit) {
        const Window& window = windows[index];
        if (window.count > largest || window.overlaps_inserted) continue;
        std::string_view raw(current.data() + window.start, window.end - window.start);
        if (raw == candidate.term) continue;
        if (n >= 2 && window.count == 1 &&
            std::find(candidate.token_forms.begin(), candidate.token_forms.end(),
                      window.normalized) != candidate.token_forms.end()) {
          continue;
        }
        const bool multi_word = n >= 2 || window.count >= 2;
        auto score =
            score_prepared(raw, window.normalized, window.normalized_chars, entry, multi_word);
        if (!score) continue;
        const std::int32_t value = score->score + (candidate.ai_learned ? 10 : 0);
        const std::int32_t confidence = std::min(value, 100);
        bool accept_flag = false;
        if (score->reason == "initialism_match") {
          if (value < 90) continue;
          accept_flag = multi_word;
        } else if (window.count >= 2) {
          if (value < 75) continue;
          accept_flag = true;
        } else {
          if (value < threshold) continue;
          accept_flag = n >= 2;
        }
        if (!accept_vocabulary_match(window.normalized, candidate.normalized, accept_flag,
                                     score->reason)) {
          continue;
        }
        if (best.window == nullptr || confidence > best.confidence ||
            (confidence == best.confidence && window.count > best.window->count)) {
          best = {&window, &candidate, confidence, score->reason};
        }
      }
    }
    if (best.window == nullptr) break;

    const std::size_t start = best.window->start;
    const std::size_t end = best.window->end;
    VocabularyCorrection correction;
    correction.from = current.substr(start, end - start);
    correction.to = best.candidate->term;
    correction.confidence = best.confidence;
    correction.reason = std::string(best.reason);
    std::string next = current.substr(0, start) + best.candidate->term + current.substr(end);
    const auto shift = static_cast<std::ptrdiff_t>(best.candidate->term.size()) -
                       static_cast<std::ptrdiff_t>(end - start);
    for (Range& range : inserted) {
      if (range.start >= end) {
        range.start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(range.start) + shift);
        range.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(range.end) + shift);
      }
    }
    inserted.push_back({start, start + best.candidate->term.size()});
    result.corrections.push_back(std::move(correction));
    result.text = std::move(next);
  }
  return result;
}

}  // namespace torvel::text_cleanup
