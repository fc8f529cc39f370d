/*
 * Builds dictionary entries and placeholder strings for the cleanup tests, so that they can spell
 * out expected values briefly.
 */
#pragma once

#include <string>
#include <vector>

#include "settings/app_settings.h"

namespace torvel::text_cleanup::testing {

inline settings::UserDictionaryEntry replacement(std::string from, std::string to,
                                                 bool ai_learned = false) {
  return settings::ReplacementEntry{std::move(from), std::move(to), ai_learned};
}

inline settings::UserDictionaryEntry vocabulary(std::string word, bool ai_learned = false) {
  return settings::VocabularyEntry{std::move(word), ai_learned};
}

// "\uE000" and "\uE001" as UTF-8.
inline const std::string kOpen = "\xEE\x80\x80";
inline const std::string kClose = "\xEE\x80\x81";
// Each mark is three bytes long, so placeholder(0) has seven bytes, which matters when a test
// compares offsets.
inline std::string placeholder(int index) {
  return kOpen + std::to_string(index) + kClose;
}

}  // namespace torvel::text_cleanup::testing
