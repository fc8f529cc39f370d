#pragma once

// The first clean-up stage of a dictation: phrases, the rule pipeline, natural punctuation.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.h"
#include "text_cleanup/text_transform.h"

namespace torvel::text_cleanup {

struct CleanupStageResult {
  std::string text;
  // Phrase transforms, rule transforms, dictionary transforms, then the punctuation transform.
  std::vector<TextTransform> transforms;
  std::vector<TextTransform> dictionary_replacements;
  std::optional<PhraseUse> phrase_used;
  // The stored text of every phrase that changed the text, trimmed: written as the user wrote it,
  // which the join to the text before the caret keeps.
  std::vector<std::string> phrase_texts;
};

struct PhraseExpansion {
  std::string text;
  std::vector<TextTransform> transforms;
  std::optional<PhraseUse> phrase_used;
  std::vector<std::string> phrase_texts;  // of the phrases that changed the text, in list order
};

// Applies each phrase in list order to the trimmed transcript; triggers match literally, ignoring
// case, also inside longer words.
PhraseExpansion expand_phrases(std::string_view transcript,
                               const std::vector<settings::PhraseEntry>& phrases);

// Ends the text with sentence punctuation: trims it and adds "." unless it already ends in
// . ! ? : or ;. A final comma becomes the full stop rather than standing before it.
std::string append_natural_punctuation(std::string_view text);

CleanupStageResult apply_cleanup_rules(std::string_view transcript,
                                       const settings::AppSettings& settings);

}  // namespace torvel::text_cleanup
