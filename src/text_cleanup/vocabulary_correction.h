#pragma once

// Vocabulary correction: runs of one to six words that sound or spell like a vocabulary term of the
// user dictionary are replaced by the term. Also the normalised text form and word tokens shared
// with dictionary learning and the language-model output checks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "text_cleanup/text_transform.h"

namespace torvel::text_cleanup {

// Only letters and digits (any script) remain, lower-cased: ASCII by the ASCII rule, characters
// above U+00BF by the full Unicode mapping. "ATT&CK" gives "attck", "Don't" gives "dont".
std::string normalize_tokens(std::string_view text);

struct WordToken {
  std::string text;  // normalised, never empty
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive byte offset

  bool operator==(const WordToken&) const = default;
};

// Runs of letters, digits, "&" and "'" (not U+2019) whose normalised form is not empty.
std::vector<WordToken> tokenize_words(std::string_view text);
void push_word_token(std::vector<WordToken>& tokens, std::string_view text, std::size_t start,
                     std::size_t end);

enum class TermFormKind { ExactLowercase, AlternateAlias, Initialism };
std::string_view term_form_reason(TermFormKind kind);

struct TermForm {
  std::string text;
  TermFormKind kind = TermFormKind::ExactLowercase;

  bool operator==(const TermForm&) const = default;
};

std::vector<TermForm> term_alias_forms(std::string_view term, std::string_view normalized);

struct VocabularyCandidate {
  std::string term;
  std::string normalized;
  std::vector<TermForm> forms;
  std::size_t token_count = 1;
  bool ai_learned = false;
  // The normalised form of each of the term's own words.
  std::vector<std::string> token_forms;
};

inline constexpr std::size_t kVocabularyCandidateLimit = 200;

std::vector<VocabularyCandidate> collect_vocabulary_candidates(
    const std::vector<settings::UserDictionaryEntry>& entries,
    std::size_t limit = kVocabularyCandidateLimit);

struct VocabularyScore {
  std::int32_t score = 0;
  std::string_view reason;
};

// Whether a window of text (its raw text and normalised form) matches a candidate, how well and
// why.
std::optional<VocabularyScore> score_vocabulary_form(std::string_view raw_text,
                                                     std::string_view normalized,
                                                     const VocabularyCandidate& candidate,
                                                     bool multi_word);

bool accept_vocabulary_match(std::string_view normalized, std::string_view candidate_normalized,
                             bool multi_word, std::string_view reason);

bool is_common_word(std::string_view normalized);

struct VocabularyResult {
  std::string text;
  std::vector<VocabularyCorrection> corrections;
};

inline constexpr std::size_t kVocabularyCorrectionLimit = 10;

// Repeatedly replaces the best matching window by its term, at most ten times. A window that
// overlaps a term inserted by an earlier correction is never matched again, so no dictated word
// is lost to a chain of corrections; nor is one that overlaps code, a web or e-mail address or a
// file path, which must stay exactly as dictated. Two or more words that read as ordinary speech are
// never merged into a term: not when every word is a common word, nor by a near spelling when any
// word is one (a common word that belongs to the term itself does not count).
VocabularyResult apply_vocabulary(std::string_view text,
                                  const std::vector<settings::UserDictionaryEntry>& entries);

}  // namespace torvel::text_cleanup
