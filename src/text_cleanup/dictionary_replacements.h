#pragma once

// The replacement entries of the user dictionary, applied at word boundaries with the spoken
// word's case carried over.

#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "text_cleanup/text_transform.h"

namespace torvel::text_cleanup {

struct ReplacementPair {
  std::string from;
  std::string to;
};

// The replacement entries in list order, both texts trimmed; pairs with an empty side are left out.
std::vector<ReplacementPair> dictionary_replacement_pairs(
    const std::vector<settings::UserDictionaryEntry>& entries);

// The replacement text with the matched text's case carried over.
std::string carry_case(std::string_view matched, std::string_view replacement);

struct ReplacementResult {
  std::string text;
  std::vector<TextTransform> transforms;  // stage "vocabulary", in text order
};

// Replaces the leftmost-longest matches that stand at word boundaries and touch no placeholder.
ReplacementResult apply_dictionary_replacements(std::string_view text,
                                                const std::vector<ReplacementPair>& pairs);

}  // namespace torvel::text_cleanup
