#include "insertion/dictionary_learning.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/log.h"
#include "core/text.h"
#include "insertion/learned_entry_store.h"
#include "insertion/log_text.h"
#include "insertion/overlay_notices.h"
#include "settings/data_paths.h"
#include "settings/user_data_db.h"
#include "settings/user_data_repository.h"
#include "text_cleanup/levenshtein.h"
#include "text_cleanup/vocabulary_correction.h"

namespace torvel::insertion {
namespace {

using settings::ReplacementEntry;
using settings::UserDictionaryEntry;
using settings::VocabularyEntry;

constexpr std::size_t kMaxSpanWords = 3;
constexpr std::size_t kMaxCleanedBytes = 80;

std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (!out.empty()) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

std::string_view strip_chars(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.front()) != std::string_view::npos)
    text.remove_prefix(1);
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos)
    text.remove_suffix(1);
  return text;
}

// The comparison both the decision and the skip reason start from.
struct ChangedSpan {
  std::vector<std::string_view> inserted_words;
  std::vector<std::string_view> corrected_words;
  std::size_t prefix = 0;
  std::size_t suffix = 0;
  std::size_t inserted_span = 0;
  std::size_t corrected_span = 0;
  std::string from;
  std::string to;
  bool texts_equal = false;
};

ChangedSpan compare(std::string_view inserted, std::string_view corrected) {
  ChangedSpan span;
  span.texts_equal = trim(inserted) == trim(corrected);
  span.inserted_words = split_words(inserted);
  span.corrected_words = split_words(corrected);
  const auto& a = span.inserted_words;
  const auto& b = span.corrected_words;
  while (span.prefix < std::min(a.size(), b.size()) && a[span.prefix] == b[span.prefix]) {
    ++span.prefix;
  }
  const std::size_t suffix_limit = std::min(a.size() - span.prefix, b.size() - span.prefix);
  while (span.suffix < suffix_limit &&
         a[a.size() - 1 - span.suffix] == b[b.size() - 1 - span.suffix]) {
    ++span.suffix;
  }
  span.inserted_span = a.size() - span.prefix - span.suffix;
  span.corrected_span = b.size() - span.prefix - span.suffix;
  span.from = clean_change_text(join(a, span.prefix, a.size() - span.suffix));
  span.to = clean_change_text(join(b, span.prefix, b.size() - span.suffix));
  return span;
}

// Where `dictated` stands inside `word` with nothing but a word boundary on either side: the start
// or end of the word, or a character that is neither a letter nor a digit ("world" in
// "world.ORIG-1", "cat" in "(cat)"; not "Sara" in "Sarah"), where `accept` takes what the word
// holds before and after it.
template <typename Accept>
bool stands_at_boundaries(std::string_view word, std::string_view dictated, Accept accept) {
  if (dictated.empty()) return false;
  for (std::size_t at = word.find(dictated); at != std::string_view::npos;
       at = word.find(dictated, at + 1)) {
    const std::size_t end = at + dictated.size();
    const bool starts = at == 0 || !is_alphanumeric(decode_utf8_before(word, at).code_point);
    const bool ends = end == word.size() || !is_alphanumeric(decode_utf8(word, end).code_point);
    if (starts && ends && accept(word.substr(0, at), word.substr(end))) return true;
  }
  return false;
}

// The dictated word is still in the corrected word with text joined to it: as it was dictated, or
// in another letter case with letters or digits joined ("World.ORIG-1" for "world."). A word only
// put in another case and in brackets ("(Kubernetes)" for "kubernetes") is a correction of it.
bool keeps_dictated_word(std::string_view corrected_word, std::string_view dictated) {
  if (stands_at_boundaries(corrected_word, dictated, [](auto, auto) { return true; })) return true;
  return stands_at_boundaries(fold_case(corrected_word), fold_case(dictated),
                              [](std::string_view before, std::string_view after) {
                                return has_alphanumeric(before) || has_alphanumeric(after);
                              });
}

// Every dictated word of the change is still there, in order, each inside a word of the corrected
// span and joined to what surrounds it only across a boundary that ends the word ("world." in
// "world.pasted"): the user only added text. A word grown by letters ("Sara" to "Sarah") is a
// correction of the word, not an addition.
bool only_adds_to_dictated_words(const ChangedSpan& span) {
  const std::size_t corrected_end = span.corrected_words.size() - span.suffix;
  std::size_t at = span.prefix;
  for (std::size_t i = span.prefix; i < span.inserted_words.size() - span.suffix; ++i) {
    const std::string cleaned = clean_change_text(span.inserted_words[i]);
    const std::string_view word = cleaned.empty() ? span.inserted_words[i] : cleaned;
    while (at < corrected_end && !keeps_dictated_word(span.corrected_words[at], word))
      ++at;
    if (at == corrected_end) return false;
    ++at;
  }
  return true;
}

std::vector<std::string> folded_clean_words(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view word : split_words(text)) {
    std::string cleaned = to_lower(clean_change_text(word));
    if (!cleaned.empty()) words.push_back(std::move(cleaned));
  }
  return words;
}

// Every dictated word is still in `text`, in order, in any letter case.
bool keeps_every_dictated_word(std::string_view inserted, std::string_view text) {
  const auto dictated = folded_clean_words(inserted);
  const auto kept = folded_clean_words(text);
  std::size_t at = 0;
  for (const auto& word : dictated) {
    while (at < kept.size() && kept[at] != word)
      ++at;
    if (at == kept.size()) return false;
    ++at;
  }
  return true;
}

// Two texts spell alike: one begins the other (a name cut short), or at most half of the longer
// one's letters and digits differ. A text copied to fix a misheard word looks like that word.
bool spell_alike(std::string_view a, std::string_view b) {
  const std::string left = text_cleanup::normalize_tokens(a);
  const std::string right = text_cleanup::normalize_tokens(b);
  if (left.empty() || right.empty()) return false;
  const std::size_t shorter = std::min(count_code_points(left), count_code_points(right));
  const std::size_t longer = std::max(count_code_points(left), count_code_points(right));
  if (shorter >= 3 && (left.starts_with(right) || right.starts_with(left))) return true;
  return 2 * text_cleanup::levenshtein_chars(left, right) <= longer;
}

// What a clipboard text in the corrected text says about the change.
enum class ClipboardPaste {
  None,        // no clipboard text came in
  Added,       // pasted beside or into the dictated words, every one of them still there
  OverWords,   // pasted in place of dictated words it does not look like: the user's own text
  Correction,  // pasted in place of dictated words it spells like: the right spelling, copied
};

// A clipboard text shows in the corrected text and did not in the dictated one: the user pasted
// it, after the dictation's own paste had put the earlier clipboard back.
ClipboardPaste classify_clipboard_paste(std::string_view inserted, std::string_view corrected,
                                        const ChangedSpan& span,
                                        const ClipboardTexts& clipboard_texts) {
  const std::string before = collapse_white_space(inserted);
  const std::string after = collapse_white_space(corrected);
  ClipboardPaste found = ClipboardPaste::None;
  for (const std::string& text : clipboard_texts) {
    const std::string pasted = collapse_white_space(text);
    if (pasted.empty()) continue;
    const std::size_t at = after.find(pasted);
    if (at == std::string::npos || before.find(pasted) != std::string::npos) continue;
    std::string rest = after;
    rest.erase(at, pasted.size());
    if (keeps_every_dictated_word(inserted, rest)) return ClipboardPaste::Added;
    // A correction only when the pasted text is the whole new wording and looks like the words
    // it replaces; anything else it brought along would be learned with it.
    const bool correction = clean_change_text(pasted) == span.to && spell_alike(span.from, span.to);
    if (!correction) found = ClipboardPaste::OverWords;
    if (found == ClipboardPaste::None) found = ClipboardPaste::Correction;
  }
  return found;
}

// Its first alphabetic character is upper case, or it has none and holds an ASCII digit.
bool looks_like_term(std::string_view word) {
  bool has_digit = false;
  for (std::size_t at = 0; at < word.size();) {
    auto decoded = decode_utf8(word, at);
    if (is_alphabetic(decoded.code_point)) return is_uppercase(decoded.code_point);
    if (decoded.code_point >= U'0' && decoded.code_point <= U'9') has_digit = true;
    at += decoded.length;
  }
  return has_digit;
}

bool passes_vocabulary_test(std::string_view from, std::string_view to) {
  if (to.find_first_of("!.:;?") != std::string_view::npos) return false;
  for (std::string_view word : split_words(to)) {
    std::string_view bare = strip_chars(word, "!\"'(),.?[]{}");
    if (bare.empty() || !looks_like_term(bare)) return false;
  }
  const std::string from_normalized = text_cleanup::normalize_tokens(from);
  const std::string to_normalized = text_cleanup::normalize_tokens(to);
  if (from_normalized.empty() || to_normalized.empty()) return false;

  text_cleanup::VocabularyCandidate candidate;
  candidate.term = std::string(trim(to));
  candidate.normalized = to_normalized;
  candidate.forms = text_cleanup::term_alias_forms(candidate.term, candidate.normalized);
  const auto to_tokens = text_cleanup::tokenize_words(to);
  candidate.token_count = std::max<std::size_t>(1, to_tokens.size());
  for (const auto& token : to_tokens)
    candidate.token_forms.push_back(token.text);
  const bool multi_word = text_cleanup::tokenize_words(from).size() >= 2 || to_tokens.size() >= 2;

  auto score = text_cleanup::score_vocabulary_form(from, from_normalized, candidate, multi_word);
  if (!score) return false;
  const int threshold = score->reason == "initialism_match" ? 90 : (multi_word ? 75 : 85);
  if (score->score < threshold) return false;
  return text_cleanup::accept_vocabulary_match(from_normalized, to_normalized, multi_word,
                                               score->reason);
}

// "(Kubernetes)" is saved as "Kubernetes": the parentheses belong to the sentence, not the term.
std::string strip_surrounding_parentheses(std::string text) {
  while (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
    std::string inner(trim(std::string_view(text).substr(1, text.size() - 2)));
    if (inner.empty()) break;
    text = std::move(inner);
  }
  return text;
}

std::string timestamp_now() {
  return fmt::format("unix-ms:{}", settings::unix_millis_now());
}

struct EventSinkSlot {
  std::mutex mutex;
  LearningEventSink sink;
};

EventSinkSlot& event_sink() {
  static auto* slot = new EventSinkSlot();
  return *slot;
}

std::size_t count_kind(const std::vector<UserDictionaryEntry>& entries, bool replacements) {
  return static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [&](const UserDictionaryEntry& entry) {
        return std::holds_alternative<ReplacementEntry>(entry) == replacements;
      }));
}

}  // namespace

std::string clean_change_text(std::string_view text) {
  return std::string(trim(strip_chars(trim(text), "!\"',.?")));
}

std::string dictionary_term_key(std::string_view text) {
  std::string joined;
  for (std::string_view word : split_words(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  return to_lower(joined);
}

bool vocabulary_has_word(const std::vector<UserDictionaryEntry>& entries, std::string_view word) {
  const std::string key = dictionary_term_key(word);
  if (key.empty()) return false;
  return std::any_of(entries.begin(), entries.end(), [&](const UserDictionaryEntry& entry) {
    const auto* vocabulary = std::get_if<VocabularyEntry>(&entry);
    return vocabulary != nullptr && dictionary_term_key(vocabulary->word) == key;
  });
}

bool dictionary_has_replacement(const std::vector<UserDictionaryEntry>& entries,
                                std::string_view text) {
  const std::string key = to_lower(trim(text));
  if (key.empty()) return false;
  return std::any_of(entries.begin(), entries.end(), [&](const UserDictionaryEntry& entry) {
    const auto* replacement = std::get_if<ReplacementEntry>(&entry);
    return replacement != nullptr && to_lower(trim(replacement->from)) == key;
  });
}

std::string describe_learned_entry(const UserDictionaryEntry& entry) {
  if (const auto* replacement = std::get_if<ReplacementEntry>(&entry)) {
    return fmt::format("type=replacement from={} to={} ai_learned={}",
                       text_log_fingerprint(replacement->from),
                       text_log_fingerprint(replacement->to), replacement->ai_learned);
  }
  const auto& vocabulary = std::get<VocabularyEntry>(entry);
  return fmt::format("type=vocabulary word={} ai_learned={}", text_log_fingerprint(vocabulary.word),
                     vocabulary.ai_learned);
}

namespace {

// The outcome of one decision: an entry, or the reason why none.
struct Decision {
  std::optional<LearnedDictionaryEntry> learned;
  std::string reason;
};

Decision skip(std::string reason) {
  return Decision{std::nullopt, std::move(reason)};
}

std::optional<std::string> basic_skip_reason(const ChangedSpan& span) {
  if (span.inserted_words.empty()) return "original-empty";
  if (span.corrected_words.empty()) return "corrected-empty";
  if (span.texts_equal) return "texts-equal-after-trim";
  if (span.inserted_span == 0 || span.corrected_span == 0) {
    return fmt::format("changed-span-empty prefix_words={} suffix_words={}", span.prefix,
                       span.suffix);
  }
  if (span.inserted_span > kMaxSpanWords || span.corrected_span > kMaxSpanWords) {
    return fmt::format(
        "changed-span-too-large original_changed_words={} corrected_changed_words={}",
        span.inserted_span, span.corrected_span);
  }
  if (span.from.empty() || span.to.empty()) return "cleaned-change-empty";
  if (span.from.size() > kMaxCleanedBytes || span.to.size() > kMaxCleanedBytes) {
    return fmt::format("cleaned-change-too-long from_len={} to_len={}", span.from.size(),
                       span.to.size());
  }
  if (span.from == span.to) return "cleaned-change-equal";
  return std::nullopt;
}

// Each word lower-cased without the punctuation around it; one entry per word, so positions match.
std::vector<std::string> fold_each_word(const std::vector<std::string_view>& words) {
  std::vector<std::string> folded;
  folded.reserve(words.size());
  for (std::string_view word : words)
    folded.push_back(to_lower(clean_change_text(word)));
  return folded;
}

// Where `pattern` stands in `words`, left to right, without overlaps.
std::vector<std::size_t> word_matches(const std::vector<std::string>& words,
                                      const std::vector<std::string>& pattern) {
  std::vector<std::size_t> found;
  if (pattern.empty()) return found;
  for (std::size_t at = 0; at + pattern.size() <= words.size();) {
    if (std::equal(pattern.begin(), pattern.end(), words.begin() + at)) {
      found.push_back(at);
      at += pattern.size();
    } else {
      ++at;
    }
  }
  return found;
}

// One place where an output shows once the replacements have run: spoken as it is (no entry), or
// written by the entry whose `from` stood there.
struct OutputPlace {
  std::size_t at = 0;
  std::size_t length = 0;
  const ReplacementEntry* entry = nullptr;
};

// The places of `output` after the replacements, in order, read from the text before them: where
// the speech held the output, and where an entry that writes it found its `from`. Overlaps go to
// the leftmost, then the longest, then the entry, as the replacements themselves run.
std::vector<OutputPlace> places_of_output(const std::vector<std::string>& before,
                                          const std::vector<std::string>& output,
                                          const std::vector<UserDictionaryEntry>& entries) {
  std::vector<OutputPlace> candidates;
  for (std::size_t at : word_matches(before, output))
    candidates.push_back({at, output.size(), nullptr});
  for (const auto& entry : entries) {
    const auto* replacement = std::get_if<ReplacementEntry>(&entry);
    if (replacement == nullptr || folded_clean_words(replacement->to) != output) continue;
    const auto from = folded_clean_words(replacement->from);
    for (std::size_t at : word_matches(before, from))
      candidates.push_back({at, from.size(), replacement});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const OutputPlace& a, const OutputPlace& b) {
                     if (a.at != b.at) return a.at < b.at;
                     if (a.length != b.length) return a.length > b.length;
                     return a.entry != nullptr && b.entry == nullptr;
                   });
  std::vector<OutputPlace> places;
  std::size_t free_from = 0;
  for (const auto& candidate : candidates) {
    if (candidate.at < free_from) continue;
    places.push_back(candidate);
    free_from = candidate.at + candidate.length;
  }
  return places;
}

// A replacement entry wrote the words of the change: the pasted words show the entry's output
// around the whole change, and at that place the text before the replacements held the entry's
// `from`. The n-th place of the output in the pasted words is taken for its n-th place once the
// replacements ran; when a later stage (the language model, a vocabulary word) changed how often
// the output shows, no place is known and no entry is taken. Without the text before the
// replacements (none applied) no entry wrote anything. Returns the entry and what its output now
// reads.
struct ProducingEntry {
  ReplacementEntry entry;
  std::string corrected_output;
};

std::optional<ProducingEntry> replacement_that_wrote_change(
    const ChangedSpan& span, const std::vector<UserDictionaryEntry>& entries,
    std::string_view before_replacements) {
  if (trim(before_replacements).empty()) return std::nullopt;
  const std::vector<std::string> pasted = fold_each_word(span.inserted_words);
  const std::vector<std::string> before = fold_each_word(split_words(before_replacements));
  const std::size_t span_end = pasted.size() - span.suffix;
  for (const auto& entry : entries) {
    const auto* replacement = std::get_if<ReplacementEntry>(&entry);
    if (replacement == nullptr) continue;
    const auto output = folded_clean_words(replacement->to);
    if (output.empty() || output.size() > pasted.size()) continue;
    const auto shown = word_matches(pasted, output);
    const auto places = places_of_output(before, output, entries);
    if (shown.size() != places.size()) continue;
    for (std::size_t n = 0; n < shown.size(); ++n) {
      const std::size_t at = shown[n];
      if (at > span.prefix || at + output.size() < span_end) continue;
      if (places[n].entry != replacement) continue;
      const std::size_t corrected_end =
          at + output.size() + span.corrected_words.size() - pasted.size();
      std::string corrected = strip_surrounding_parentheses(
          clean_change_text(join(span.corrected_words, at, corrected_end)));
      if (corrected.empty()) continue;
      return ProducingEntry{*replacement, std::move(corrected)};
    }
  }
  return std::nullopt;
}

Decision decide(std::string_view inserted, std::string_view corrected,
                const std::vector<UserDictionaryEntry>& entries,
                const ClipboardTexts& clipboard_texts, std::string_view before_replacements) {
  const ChangedSpan span = compare(inserted, corrected);
  if (auto reason = basic_skip_reason(span)) return skip(std::move(*reason));

  // Text the user added teaches nothing: learned as a replacement, it would be appended to every
  // later dictation of the word.
  switch (classify_clipboard_paste(inserted, corrected, span, clipboard_texts)) {
    case ClipboardPaste::Added:
    case ClipboardPaste::OverWords:
      return skip("clipboard-text-pasted");
    case ClipboardPaste::Correction:
    case ClipboardPaste::None:
      break;
  }
  if (only_adds_to_dictated_words(span)) return skip("text-added-to-dictated-words");

  if (auto producing = replacement_that_wrote_change(span, entries, before_replacements)) {
    const ReplacementEntry& old = producing->entry;
    // Put back to what was spoken: the correction says nothing about how to write it.
    if (to_lower(trim(old.from)) == to_lower(producing->corrected_output)) {
      return skip("correction-restores-replaced-text");
    }
    // A replacement the user made is theirs to change: learning never rewrites it, and a new entry
    // from the words it wrote would never apply (the speech does not hold them).
    if (!old.ai_learned) return skip("replacement-made-by-user");
    ReplacementEntry updated{std::string(trim(old.from)), producing->corrected_output, true};
    std::string message = fmt::format("Learned: {} -> {}", updated.from, updated.to);
    return Decision{LearnedDictionaryEntry{std::move(message), std::move(updated), old}, ""};
  }

  const bool whole_text = span.prefix == 0 && span.suffix == 0;
  if (passes_vocabulary_test(span.from, span.to)) {
    std::string word = strip_surrounding_parentheses(span.to);
    if (vocabulary_has_word(entries, word)) return skip("vocabulary-already-exists");
    // A word the user's correction replaces that was itself learned from a correction: the newer
    // spelling takes its place rather than competing with it. A word the user added stays.
    for (const auto& entry : entries) {
      const auto* vocabulary = std::get_if<VocabularyEntry>(&entry);
      if (vocabulary == nullptr || !vocabulary->ai_learned ||
          dictionary_term_key(vocabulary->word) != dictionary_term_key(span.from)) {
        continue;
      }
      return Decision{LearnedDictionaryEntry{fmt::format("Added: {}", word),
                                             VocabularyEntry{word, true}, *vocabulary},
                      ""};
    }
    return Decision{LearnedDictionaryEntry{fmt::format("Added: {}", word),
                                           VocabularyEntry{word, true}, std::nullopt},
                    ""};
  }
  if (dictionary_has_replacement(entries, span.from)) return skip("replacement-already-exists");
  if (whole_text) {
    return skip(vocabulary_has_word(entries, strip_surrounding_parentheses(span.to))
                    ? "vocabulary-already-exists"
                    : "unknown");
  }
  std::string to = strip_surrounding_parentheses(span.to);
  return Decision{LearnedDictionaryEntry{fmt::format("Learned: {} -> {}", span.from, to),
                                         ReplacementEntry{span.from, to, true}, std::nullopt},
                  ""};
}

}  // namespace

std::optional<LearnedDictionaryEntry> suggest_dictionary_entry(
    std::string_view inserted, std::string_view corrected,
    const std::vector<UserDictionaryEntry>& entries, const ClipboardTexts& clipboard_texts,
    std::string_view before_replacements) {
  return decide(inserted, corrected, entries, clipboard_texts, before_replacements).learned;
}

std::string analyze_dictionary_change(std::string_view inserted, std::string_view corrected,
                                      const std::vector<UserDictionaryEntry>& entries,
                                      const ClipboardTexts& clipboard_texts,
                                      std::string_view before_replacements) {
  auto decision = decide(inserted, corrected, entries, clipboard_texts, before_replacements);
  return decision.learned ? "unknown" : std::move(decision.reason);
}

void set_learning_event_sink(LearningEventSink sink) {
  auto& slot = event_sink();
  std::lock_guard lock(slot.mutex);
  slot.sink = std::move(sink);
}

void record_learning_debug_event(const LearningEvent& event) {
  auto& slot = event_sink();
  std::lock_guard lock(slot.mutex);
  if (slot.sink) slot.sink(event);
}

Result<LearningOutcome> learn_dictionary_entry(
    const std::filesystem::path& root_directory, std::string_view inserted,
    std::string_view corrected, const ClipboardTexts& clipboard_texts,
    std::string_view before_replacements, const std::optional<LearnedDictionaryEntry>& earlier) {
  const auto db_path = settings::user_data_db_path(root_directory);
  if (earlier) {
    // The edit went on after it was learned from: what its unfinished state taught goes first.
    auto taken_back =
        take_back_learned_entry(db_path, earlier->entry, earlier->replaces, earlier->saved);
    if (!taken_back) return fail(taken_back.error());
    log_diagnostic_info(
        fmt::format("post-insertion dictionary learning took back the entry of an unfinished edit "
                    "changed={} {}",
                    *taken_back, describe_learned_entry(earlier->entry)));
  }
  auto entries = settings::load_dictionary_entries(db_path);
  if (!entries) return fail(entries.error());
  log_diagnostic_info(
      fmt::format("post-insertion dictionary learning analyzing original={} corrected={} "
                  "dictionary_entries={} replacements={} vocabulary={}",
                  text_log_fingerprint(inserted), text_log_fingerprint(corrected), entries->size(),
                  count_kind(*entries, true), count_kind(*entries, false)));

  auto decision = decide(inserted, corrected, *entries, clipboard_texts, before_replacements);
  auto& suggestion = decision.learned;
  if (!suggestion) {
    std::string reason = std::move(decision.reason);
    log_diagnostic_info(fmt::format(
        "post-insertion dictionary learning skipped: no suggestion reason={} original_words={} "
        "corrected_words={} dictionary_entries={}",
        reason, count_words(inserted), count_words(corrected), entries->size()));
    record_learning_debug_event(LearningEvent{timestamp_now(), "skipped", std::string(inserted),
                                              std::string(corrected), std::nullopt, reason});
    return NothingLearned{std::move(reason)};
  }

  const std::string description = describe_learned_entry(suggestion->entry);
  log_diagnostic_info("post-insertion dictionary learning suggestion " + description);
  if (suggestion->replaces) {
    log_diagnostic_info(
        "post-insertion dictionary learning updates the entry that wrote the words " +
        describe_learned_entry(*suggestion->replaces));
  }
  auto saved = suggestion->replaces
                   ? replace_learned_entry(db_path, *suggestion->replaces, suggestion->entry)
                   : upsert_learned_entry(db_path, suggestion->entry);
  if (!saved) return fail(saved.error());
  suggestion->saved = std::move(saved->change);
  log_diagnostic_info(
      fmt::format("post-insertion dictionary learning saved entry dictionary_entries={} {}",
                  saved->rows, description));
  record_learning_debug_event(LearningEvent{timestamp_now(), "added", std::string(inserted),
                                            std::string(corrected), suggestion->entry,
                                            suggestion->message});
  return std::move(*suggestion);
}

std::optional<LearnedDictionaryEntry> learn_from_correction(
    std::string_view inserted, std::string_view corrected, const ClipboardTexts& clipboard_texts,
    std::string_view before_replacements, const std::optional<LearnedDictionaryEntry>& earlier) {
  auto paths = settings::resolve_data_paths();
  if (!paths) {
    log_diagnostic_info("post-insertion dictionary learning failed error=" + paths.error().message);
    return std::nullopt;
  }
  auto outcome = learn_dictionary_entry(paths->root_directory, inserted, corrected, clipboard_texts,
                                        before_replacements, earlier);
  if (!outcome) {
    log_diagnostic_info("post-insertion dictionary learning failed error=" +
                        outcome.error().message);
    // Whether the earlier learning was taken back is not known: it stays the one to undo.
    return earlier;
  }
  if (earlier) {
    // Its notice no longer tells what is learned.
    if (auto notifier = registered_dictionary_notifier()) {
      withdraw_overlay_learning(*notifier,
                                NoticeLearning{earlier->entry, earlier->replaces, earlier->saved});
    }
  }
  const auto* learned = std::get_if<LearnedDictionaryEntry>(&*outcome);
  if (learned == nullptr) {
    log_diagnostic_info(
        "post-insertion dictionary learning produced no suggestion after correction");
    return std::nullopt;
  }
  // The entry's words are the user's dictated text: the log gets their fingerprints.
  log_diagnostic_info("learned dictionary entry from post-insertion edit " +
                      describe_learned_entry(learned->entry));
  std::string message(trim(learned->message));
  if (message.empty()) {
    log_diagnostic_info("dictionary overlay notifier skipped empty message");
    return *learned;
  }
  log_diagnostic_info("dictionary overlay notifier requested message=" +
                      text_log_fingerprint(message));
  auto notifier = registered_dictionary_notifier();
  if (!notifier) {
    log_diagnostic_info(notifier.error().kind == ErrorKind::Poisoned
                            ? "dictionary overlay notifier failed: lock poisoned"
                            : "dictionary overlay notifier skipped: overlay is not registered");
    return *learned;
  }
  show_overlay_message(*notifier, message,
                       NoticeLearning{learned->entry, learned->replaces, learned->saved});
  return *learned;
}

}  // namespace torvel::insertion
