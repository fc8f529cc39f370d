#pragma once

// What stands before the caret of the field a dictation goes into, read when the dictation starts
// and off its path, so that the dictation joins it as a writer would: a space after a word or a
// sentence, a capital where a sentence starts. Nothing is read from a password field.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "insertion/target.h"

namespace torvel::insertion {

// How many characters before the caret are kept: enough to tell how the text there ends.
inline constexpr std::size_t kCaretContextChars = 8;

// Starts the read of the target's focused field on a thread of its own and returns at once; the
// answer lands in the target's `text_before_caret`: the characters before the caret, or before the
// selection's start when text is selected (the dictation replaces the selection). A password
// field, or one that may be, is never read.
void start_text_before_caret_read(const Desktop& desktop, InsertionTarget& target);
// Quit: joins the reads still under way (each ends within the accessibility time-out).
void stop_text_before_caret_reads();

// What the clean-up knows of the dictated text that decides its capital at a sentence start.
struct JoinForm {
  // The writing style keeps sentence starts capital (every style but the very casual one).
  bool capital_sentence_starts = true;
  // The user dictionary's terms: a word that is the first word of one keeps its form.
  std::vector<std::string> dictionary_terms;
  // The texts of the phrases that went into the dictation: a text that begins with one keeps its
  // form.
  std::vector<std::string> phrase_texts;
};

// The dictated text as it joins `before` (the text before the caret): a space first when `before`
// ends a word or a sentence and the text starts a word, and its first letter a capital when
// `before` ends a sentence and the writing style's sentence-start rule would give one. Nothing
// known, or the caret at the field's start: the text as it is.
std::string join_text_before_caret(const std::optional<std::string>& before, std::string_view text,
                                   const JoinForm& form);
// The same with what the target's read has answered by now: never waits for it.
std::string join_text_before_caret(const InsertionTarget& target, std::string_view text,
                                   const JoinForm& form);

}  // namespace torvel::insertion
