#pragma once

// Turning a small correction of pasted text into a user-dictionary entry: a vocabulary word the
// user spells their way, or a replacement for a phrase the speech model got wrong.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "insertion/learned_entry_store.h"
#include "settings/app_settings.h"

namespace torvel::insertion {

struct LearnedDictionaryEntry {
  std::string message;  // "Added: {}" or "Learned: {} -> {}"
  settings::UserDictionaryEntry entry;
  // The dictionary entry the learned one takes the place of: the replacement that wrote the
  // corrected words, or a learned vocabulary word the user spelt anew. Nothing: a new entry.
  std::optional<settings::UserDictionaryEntry> replaces;
  // What saving it did to the stored rows (empty until saved): taking it back puts them back.
  LearnedRowsChange saved;

  bool operator==(const LearnedDictionaryEntry&) const = default;
};

// One learning attempt as the dictation's debug record keeps it.
struct LearningEvent {
  std::string timestamp_utc;  // "unix-ms:<ms>"
  std::string status;         // "added" or "skipped"
  std::string original_text;
  std::string corrected_text;
  std::optional<settings::UserDictionaryEntry> entry;
  std::string message;  // the notice headline, or the skip reason

  bool operator==(const LearningEvent&) const = default;
};

// Nothing learned: the skip reason says why.
struct NothingLearned {
  std::string reason;
};

using LearningOutcome = std::variant<LearnedDictionaryEntry, NothingLearned>;

// The texts the user's clipboard held while the watch followed the dictation: what a paste of the
// user's own may have brought into the corrected text. Used only to compare, never logged.
using ClipboardTexts = std::vector<std::string>;

// `before_replacements` is the dictation's text as it was before the dictionary's replacements
// ran (empty when none applied): only where it held an entry's `from` did that entry write the
// pasted words.

// Loads the dictionary of `root_directory`/torvel.db, decides, saves a learned entry (that one row
// only, under the file's write lock) and records the event. `earlier` is what an earlier state of
// the same edit taught: it is taken back first, so that only the edit's last state teaches.
Result<LearningOutcome> learn_dictionary_entry(
    const std::filesystem::path& root_directory, std::string_view inserted,
    std::string_view corrected, const ClipboardTexts& clipboard_texts = {},
    std::string_view before_replacements = {},
    const std::optional<LearnedDictionaryEntry>& earlier = std::nullopt);

// The entry point of the post-insertion watch: resolves the data folder, learns, and shows the
// notice through the registered overlay notifier. `earlier` is what the same watch learned from
// an earlier state of the edit: it is taken back first (and its notice, when still shown,
// dismissed). Returns what is learned from the edit now.
std::optional<LearnedDictionaryEntry> learn_from_correction(
    std::string_view inserted, std::string_view corrected,
    const ClipboardTexts& clipboard_texts = {}, std::string_view before_replacements = {},
    const std::optional<LearnedDictionaryEntry>& earlier = std::nullopt);

// The decision alone, on a loaded dictionary (newest first). Text the user added is never
// learned: text joined to a dictated word across a boundary that ends the word (white space,
// punctuation or a symbol: "world." + "ORIG-1"), or a clipboard text the dictated text did not
// hold that leaves every dictated word in place. Learned as a replacement, such an addition would
// be appended to every later dictation of the word. A word grown by letters ("Sara" to "Sarah")
// is a correction, and so is a clipboard text pasted in place of dictated words it spells like
// (the user copied the right spelling); one pasted over words it does not resemble is the user's
// own text. A correction of words a learned replacement wrote (its `from` stood there before the
// replacements) updates that entry; one of words a replacement the user made wrote teaches
// nothing. Words the speech itself held are a new correction, whatever entry writes the same.
std::optional<LearnedDictionaryEntry> suggest_dictionary_entry(
    std::string_view inserted, std::string_view corrected,
    const std::vector<settings::UserDictionaryEntry>& entries,
    const ClipboardTexts& clipboard_texts = {}, std::string_view before_replacements = {});
std::string analyze_dictionary_change(std::string_view inserted, std::string_view corrected,
                                      const std::vector<settings::UserDictionaryEntry>& entries,
                                      const ClipboardTexts& clipboard_texts = {},
                                      std::string_view before_replacements = {});

std::string clean_change_text(std::string_view text);
std::string dictionary_term_key(std::string_view text);
bool vocabulary_has_word(const std::vector<settings::UserDictionaryEntry>& entries,
                         std::string_view word);
bool dictionary_has_replacement(const std::vector<settings::UserDictionaryEntry>& entries,
                                std::string_view text);
std::string describe_learned_entry(const settings::UserDictionaryEntry& entry);

// Where learning events go: the dictation runtime installs a sink that appends them to the current
// debug record and emits the change; without one they are dropped.
using LearningEventSink = std::function<void(const LearningEvent&)>;
void set_learning_event_sink(LearningEventSink sink);
void record_learning_debug_event(const LearningEvent& event);

}  // namespace torvel::insertion
