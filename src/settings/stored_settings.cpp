/*
 * Supplies the normalised default settings as one shared object and converts dictionary entries
 * between the loosely typed stored form and the variant, dropping those without their required
 * text on the way in.
 */
#include "settings/stored_settings.h"

#include "core/text.h"
#include "settings/normalize.h"

namespace torvel::settings {

const StoredAppSettings& default_stored_settings() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const StoredAppSettings defaults = normalize_settings(default_app_settings());
  return defaults;
}

std::optional<UserDictionaryEntry> dictionary_entry_from_stored(
    const StoredUserDictionaryEntry& stored) {
  // The kind is compared untrimmed: " vocabulary" is not a vocabulary entry.
  if (stored.kind && equals_ignore_ascii_case(*stored.kind, "vocabulary")) {
    std::string word = std::string(trim(stored.word.value_or("")));
    if (word.empty()) return std::nullopt;
    return VocabularyEntry{std::move(word), stored.ai_learned};
  }
  // A missing or unknown kind lands here too: from " teh " and to "the" without a kind still give
  // the replacement of "teh" by "the".
  std::string from = std::string(trim(stored.from.value_or("")));
  std::string to = std::string(trim(stored.to.value_or("")));
  if (from.empty() || to.empty()) return std::nullopt;
  return ReplacementEntry{std::move(from), std::move(to), stored.ai_learned};
}

StoredUserDictionaryEntry stored_from_dictionary_entry(const UserDictionaryEntry& entry) {
  StoredUserDictionaryEntry stored;
  if (const auto* replacement = std::get_if<ReplacementEntry>(&entry)) {
    stored.kind = "Replacement";
    stored.from = replacement->from;
    stored.to = replacement->to;
    stored.ai_learned = replacement->ai_learned;
  } else {
    const auto& vocabulary = std::get<VocabularyEntry>(entry);
    stored.kind = "Vocabulary";
    stored.word = vocabulary.word;
    stored.ai_learned = vocabulary.ai_learned;
  }
  return stored;
}

}  // namespace torvel::settings
