#pragma once

// The checks every model reply passes before its text is used: decoration stripped, a reply much
// shorter than the input replaced by the input, and a lost spoken time correction repaired. Pure
// functions: no state, no I/O, never failing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvel::detorvel {

// The reply without its decoration: trimmed, backticks at both ends removed, a leading
// "assistant" (any number of times, case-sensitive) and leading ":" removed, trimmed again.
std::string clean_model_reply(std::string_view raw_output);

// Tokens between runs of white space that hold at least one letter or digit.
std::size_t count_words(std::string_view text);
// Letters and digits in order, ASCII letters lower-cased.
std::string alphanumeric_key(std::string_view text);
// Byte ranges [start, end) of the number tokens ("2pm", "10:30am", "7"), in order.
std::vector<std::pair<std::size_t, std::size_t>> extract_numbers(std::string_view text);
// "am" or "pm" when the text ends with that pair in any case.
std::optional<std::string> meridiem_suffix(std::string_view text);

// The text to use for a reply. `selected_vocabulary` is accepted for callers that pass one; every
// caller passes an empty list and a list changes nothing.
std::string postprocess_model_output(std::string_view raw_output, std::string_view input_text,
                                     const std::vector<std::string>& selected_vocabulary = {});

}  // namespace torvel::detorvel
