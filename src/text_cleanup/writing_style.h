#pragma once

// The kind of application that receives the text, and the writing style the user chose for it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"

namespace torvel::text_cleanup {

// "email", "messaging" or "other".
using AppType = std::string_view;
inline constexpr AppType kAppTypeEmail = "email";
inline constexpr AppType kAppTypeMessaging = "messaging";
inline constexpr AppType kAppTypeOther = "other";

// Decided from the process name, window title and browser host (absent values count as empty):
// e-mail programs and web mail first, then messaging, otherwise "other".
AppType detect_app_type(const std::optional<std::string>& process_name,
                        const std::optional<std::string>& window_title,
                        const std::optional<std::string>& browser_host);

// The style field named by the application type.
const std::string& writing_style_for(const settings::WritingStyles& styles, AppType app_type);

// The dictionary terms the very casual style keeps capitalised: per entry in order, a
// replacement's `to`, a vocabulary entry's `word`.
std::vector<std::string> dictionary_terms(
    const std::vector<settings::UserDictionaryEntry>& entries);

// Formal leaves the text as it is; casual drops one closing full stop; very casual also lowers the
// first letter of each sentence (acronyms, "I", mixed-case words and dictionary terms excepted).
std::string apply_writing_style(std::string_view text, std::string_view style,
                                const std::vector<std::string>& dictionary_terms);
std::string apply_casual_style(std::string_view text);

// The sentence-start rule's parts, shared with the join of a dictation to the text before the
// caret, which gives the capitals that this rule takes away.
// Marks behind which a sentence still starts: opening quotation marks and brackets.
bool opens_sentence(char32_t c);
// The word at the start of the text: letters, digits and apostrophes (U+0027).
std::string_view leading_word(std::string_view text);
// The first white-space-separated word of each term; terms of white space alone are skipped.
std::vector<std::string_view> dictionary_term_heads(const std::vector<std::string>& terms);
// Whether a word at a sentence start keeps the case it is written in: "I" and its contractions,
// acronyms, words with a capital after their first letter, and the first word of a dictionary
// term (case-sensitive).
bool keeps_case_at_sentence_start(std::string_view word,
                                  const std::vector<std::string_view>& term_heads);

std::string_view trim_text_end(std::string_view text);
std::optional<std::string_view> last_whitespace_word(std::string_view text);

}  // namespace torvel::text_cleanup
