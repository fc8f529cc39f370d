/*
 * Turns vocabulary text into a table that gives the piece for each token id. Accepted lines are
 * first collected as pairs while the largest id is tracked; only then is the table sized, once,
 * and filled. Ids may therefore come in any order, and an id that no line names keeps an empty
 * string.
 */
#include "transcription/vocabulary.h"

#include <algorithm>
#include <utility>

#include "core/text.h"

namespace torvel::transcription {
namespace {

std::optional<std::uint64_t> parse_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication so that the value cannot wrap: 18446744073709551615 still
    // passes, while a last digit of 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string replace_word_markers(std::string_view piece) {
  static constexpr std::string_view kMarker = "\u2581";
  std::string out;
  out.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size();) {
    // Near the end substr returns fewer bytes than the marker has, which compares unequal, so the
    // tail is copied byte by byte.
    if (piece.substr(i, kMarker.size()) == kMarker) {
      out += ' ';
      i += kMarker.size();
    } else {
      out += piece[i++];
    }
  }
  return out;
}

}  // namespace

Vocabulary parse_vocabulary(std::string_view text) {
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  std::uint64_t largest = 0;
  std::optional<std::int32_t> blank;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_end(line);
    const auto blank_pos = line.find(' ');
    if (blank_pos == std::string_view::npos) continue;
    const std::string_view piece = line.substr(0, blank_pos);
    std::string_view rest = line.substr(blank_pos + 1);
    const std::string_view id_text = rest.substr(0, rest.find(' '));
    const auto id = parse_id(id_text);
    if (!id || *id > kMaxVocabularyId) continue;
    if (piece == "<blk>") blank = static_cast<std::int32_t>(*id);
    largest = std::max(largest, *id);
    entries.emplace_back(replace_word_markers(piece), *id);
  }
  Vocabulary vocabulary;
  // Without an accepted line the largest id is still 0, so the table holds one empty piece.
  vocabulary.pieces.resize(static_cast<std::size_t>(largest) + 1);
  for (auto& [piece, id] : entries)
    vocabulary.pieces[static_cast<std::size_t>(id)] = std::move(piece);
  vocabulary.blank_idx = blank;
  return vocabulary;
}

}  // namespace torvel::transcription
