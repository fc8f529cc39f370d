#pragma once

// What stands before the caret of the field a dictation goes into, read when the dictation starts
// and off its path, so that the dictation joins it as the clean-up would write it: a space after a
// word or a sentence, a capital after a sentence's end. Nothing is read from a password field.

#include <optional>
#include <string>
#include <string_view>

#include "insertion/target.h"

namespace torvel::insertion {

// How many characters before the caret are kept: enough to tell how the text there ends.
inline constexpr std::size_t kCaretContextChars = 8;

// Starts the read of the target's focused field on a thread of its own and returns at once; the
// answer lands in the target's `text_before_caret`. A password field, or one that may be, is never
// read.
void start_text_before_caret_read(const Desktop& desktop, InsertionTarget& target);
// Quit: joins the reads still under way (each ends within the accessibility time-out).
void stop_text_before_caret_reads();

// The last characters before the caret of a field's text, when the caret is known and inside it.
std::optional<std::string> text_before_caret(const platform::FieldText& field);

// The dictated text as it joins `before` (the text before the caret): a space first when `before`
// ends a word or a sentence and the text starts a word, and its first letter a capital when
// `before` ends a sentence and `capitalize` (the writing style keeps sentence starts). Nothing
// known, or the caret at the field's start: the text as it is.
std::string join_text_before_caret(const std::optional<std::string>& before, std::string_view text,
                                   bool capitalize);
// The same with what the target's read has answered by now: never waits for it.
std::string join_text_before_caret(const InsertionTarget& target, std::string_view text,
                                   bool capitalize);

}  // namespace torvel::insertion
