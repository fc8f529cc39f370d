#pragma once

// Text rules of the history store; white space is the Unicode White_Space set everywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"

namespace torvel::history {

// Trimmed text, or nothing when nothing remains (also for an absent text).
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text);

// Number of maximal runs of characters that are not white space.
std::uint64_t count_history_words(std::string_view text);

}  // namespace torvel::history
