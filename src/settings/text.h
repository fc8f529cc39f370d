#pragma once

// Text rules shared by the settings layer: Unicode white space (the White_Space property) and ASCII
// case folding.

#include <string>
#include <string_view>

namespace torvel::settings {

bool is_unicode_white_space(char32_t c);

// Removes Unicode white space from both ends. Bytes that are not valid UTF-8 count as text.
std::string trim_white_space(std::string_view text);

// Splits at every run of Unicode white space, drops empty pieces and joins with one space.
std::string collapse_white_space(std::string_view text);

// A to Z become a to z; every other byte stays.
std::string ascii_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace torvel::settings
