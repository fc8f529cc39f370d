#pragma once

// The records the clean-up keeps of what it changed, for the dictation debug record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvel::text_cleanup {

// One step that changed the text. `stage` is "phrase", "rule", "dictionary" or "punctuation" when
// it leaves the clean-up stage ("vocabulary" for a dictionary replacement inside the rule
// pipeline).
struct TextTransform {
  std::string stage;
  std::string label;
  std::string input;
  std::string output;

  bool operator==(const TextTransform&) const = default;
};

// The first phrase that changed the transcript: its trigger as stored and the whole text right
// after it was applied.
struct PhraseUse {
  std::string phrase;
  std::string text;

  bool operator==(const PhraseUse&) const = default;
};

// One vocabulary correction.
struct VocabularyCorrection {
  std::string type = "vocabulary_correction";
  std::string from;
  std::string to;
  std::int32_t confidence = 0;
  std::string reason;

  bool operator==(const VocabularyCorrection&) const = default;
};

}  // namespace torvel::text_cleanup
