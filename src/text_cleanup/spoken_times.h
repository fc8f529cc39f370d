#pragma once

// Clock times said as words ("half past three", "three thirty pm") or with spaced or dotted
// meridiem marks ("7 p.m.") become compact clock times ("3:30", "3:30pm", "7pm").

#include <optional>
#include <string>
#include <string_view>

namespace torvel::text_cleanup {

std::string normalize_spoken_times(std::string_view text);

// "one" to "twelve", ASCII case ignored.
std::optional<int> parse_hour_word(std::string_view word);
// "one" to "nineteen", "twenty", "thirty", "forty", "fifty" (lower case only).
std::optional<int> number_word_value(std::string_view word);
// One number word, or two whose values are added.
std::optional<int> parse_minute_words(std::string_view words);
// "am" or "pm" from the text's ASCII letters ("a.m.", "A M", "AM" all give "am").
std::optional<std::string_view> parse_am_pm(std::string_view text);

}  // namespace torvel::text_cleanup
