#pragma once

// What a page's diagnostic line may put into the program's log.

#include <cstddef>
#include <string>
#include <string_view>

namespace torvel::commands {

inline constexpr std::size_t kClientDiagnosticMaxChars = 2000;

// Trimmed; every character other than an ASCII letter, digit, "-", ".", ":" or "_" becomes "_".
std::string client_diagnostic_source(std::string_view source);
// Trimmed; line breaks, tabs and other control characters written as escapes (\n, \r, \t,
// \u{1b}), so a page can never start a line of its own; at most 2,000 characters, then "...".
std::string client_diagnostic_message(std::string_view message);

}  // namespace torvel::commands
