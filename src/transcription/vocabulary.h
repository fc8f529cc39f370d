#pragma once

// The token vocabulary of a Parakeet model (vocab.txt: "<piece> <id>" per line).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvel::transcription {

// Ids above this are refused: the file sizes the table by its largest id, and a real vocabulary
// holds a few thousand pieces.
inline constexpr std::uint64_t kMaxVocabularyId = (1U << 20) - 1;

struct Vocabulary {
  std::vector<std::string> pieces;  // by id; U+2581 already replaced by a blank
  std::optional<std::int32_t> blank_idx;
};

// Lines end with "\n" (a "\r" before it dropped), trailing white space is removed, fields are
// split at single blanks; lines with fewer than two fields, an id that is not a plain decimal
// (one leading "+" allowed) or an id above kMaxVocabularyId are skipped. Later lines win.
Vocabulary parse_vocabulary(std::string_view text);

}  // namespace torvel::transcription
