#pragma once

// Text rules of the history store; white space is the Unicode White_Space set everywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"

namespace torvel::history {

// The text with every NUL replaced by U+FFFD. Stored text holds no NUL: the search index (and
// much of SQLite's text handling) ends a text at its first NUL, so what follows could not be
// found. The replacement character keeps the spot visible where the text held something that
// is not text, as invalid UTF-8 shows elsewhere, instead of joining its two sides silently.
std::string without_nul(std::string_view text);
std::optional<std::string> optional_without_nul(const std::optional<std::string>& text);

// Trimmed text, or nothing when nothing remains (also for an absent text).
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text);

// Number of maximal runs of characters that are not white space.
std::uint64_t count_history_words(std::string_view text);

}  // namespace torvel::history
