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

bool acceptable_change(const ChangedSpan& span) {
  return !span.inserted_words.empty() && !span.corrected_words.empty() && !span.texts_equal &&
         span.inserted_span > 0 && span.corrected_span > 0 && span.inserted_span <= kMaxSpanWords &&
         span.corrected_span <= kMaxSpanWords && !span.from.empty() && !span.to.empty() &&
         span.from.size() <= kMaxCleanedBytes && span.to.size() <= kMaxCleanedBytes &&
         span.from != span.to;
}

// Every dictated word of the change is still there, in order, each inside a word of the
// corrected span ("world." in "world.pasted"): the user only added text.
bool only_extends_dictated_words(const ChangedSpan& span) {
  const std::size_t corrected_end = span.corrected_words.size() - span.suffix;
  std::size_t at = span.prefix;
  for (std::size_t i = span.prefix; i < span.inserted_words.size() - span.suffix; ++i) {
    const std::string cleaned = clean_change_text(span.inserted_words[i]);
    const std::string_view word = cleaned.empty() ? span.inserted_words[i] : cleaned;
    while (at < corrected_end && span.corrected_words[at].find(word) == std::string_view::npos)
      ++at;
    if (at == corrected_end) return false;
    ++at;
  }
  return true;
}

// A clipboard text shows in the corrected text and did not in the dictated one: the user pasted
// it, after the dictation's own paste had put the earlier clipboard back.
bool holds_pasted_clipboard_text(std::string_view inserted, std::string_view corrected,
                                 const ClipboardTexts& clipboard_texts) {
  const std::string before = collapse_white_space(inserted);
  const std::string after = collapse_white_space(corrected);
  return std::any_of(clipboard_texts.begin(), clipboard_texts.end(), [&](const std::string& text) {
    const std::string pasted = collapse_white_space(text);
    return !pasted.empty() && after.find(pasted) != std::string::npos &&
           before.find(pasted) == std::string::npos;
  });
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

std::optional<LearnedDictionaryEntry> suggest_dictionary_entry(
    std::string_view inserted, std::string_view corrected,
    const std::vector<UserDictionaryEntry>& entries, const ClipboardTexts& clipboard_texts) {
  const ChangedSpan span = compare(inserted, corrected);
  if (!acceptable_change(span)) return std::nullopt;
  if (holds_pasted_clipboard_text(inserted, corrected, clipboard_texts) ||
      only_extends_dictated_words(span)) {
    return std::nullopt;
  }
  const bool whole_text = span.prefix == 0 && span.suffix == 0;
  if (passes_vocabulary_test(span.from, span.to)) {
    std::string word = strip_surrounding_parentheses(span.to);
    if (vocabulary_has_word(entries, word)) return std::nullopt;
    return LearnedDictionaryEntry{fmt::format("Added: {}", word), VocabularyEntry{word, true}};
  }
  if (whole_text || dictionary_has_replacement(entries, span.from)) return std::nullopt;
  std::string to = strip_surrounding_parentheses(span.to);
  return LearnedDictionaryEntry{fmt::format("Learned: {} -> {}", span.from, to),
                                ReplacementEntry{span.from, to, true}};
}

std::string analyze_dictionary_change(std::string_view inserted, std::string_view corrected,
                                      const std::vector<UserDictionaryEntry>& entries,
                                      const ClipboardTexts& clipboard_texts) {
  const ChangedSpan span = compare(inserted, corrected);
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
  if (dictionary_has_replacement(entries, span.from)) return "replacement-already-exists";
  if (vocabulary_has_word(entries, strip_surrounding_parentheses(span.to))) {
    return "vocabulary-already-exists";
  }
  if (holds_pasted_clipboard_text(inserted, corrected, clipboard_texts)) {
    return "clipboard-text-pasted";
  }
  if (only_extends_dictated_words(span)) return "text-added-to-dictated-words";
  return "unknown";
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

Result<LearningOutcome> learn_dictionary_entry(const std::filesystem::path& root_directory,
                                               std::string_view inserted,
                                               std::string_view corrected,
                                               const ClipboardTexts& clipboard_texts) {
  const auto db_path = settings::user_data_db_path(root_directory);
  auto entries = settings::load_dictionary_entries(db_path);
  if (!entries) return fail(entries.error());
  log_diagnostic_info(
      fmt::format("post-insertion dictionary learning analyzing original={} corrected={} "
                  "dictionary_entries={} replacements={} vocabulary={}",
                  text_log_fingerprint(inserted), text_log_fingerprint(corrected), entries->size(),
                  count_kind(*entries, true), count_kind(*entries, false)));

  auto suggestion = suggest_dictionary_entry(inserted, corrected, *entries, clipboard_texts);
  if (!suggestion) {
    std::string reason = analyze_dictionary_change(inserted, corrected, *entries, clipboard_texts);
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
  auto rows = upsert_learned_entry(db_path, suggestion->entry);
  if (!rows) return fail(rows.error());
  log_diagnostic_info(
      fmt::format("post-insertion dictionary learning saved entry dictionary_entries={} {}", *rows,
                  description));
  record_learning_debug_event(LearningEvent{timestamp_now(), "added", std::string(inserted),
                                            std::string(corrected), suggestion->entry,
                                            suggestion->message});
  return std::move(*suggestion);
}

void learn_from_correction(std::string_view inserted, std::string_view corrected,
                           const ClipboardTexts& clipboard_texts) {
  auto paths = settings::resolve_data_paths();
  if (!paths) {
    log_diagnostic_info("post-insertion dictionary learning failed error=" + paths.error().message);
    return;
  }
  auto outcome =
      learn_dictionary_entry(paths->root_directory, inserted, corrected, clipboard_texts);
  if (!outcome) {
    log_diagnostic_info("post-insertion dictionary learning failed error=" +
                        outcome.error().message);
    return;
  }
  const auto* learned = std::get_if<LearnedDictionaryEntry>(&*outcome);
  if (learned == nullptr) {
    log_diagnostic_info(
        "post-insertion dictionary learning produced no suggestion after correction");
    return;
  }
  // The entry's words are the user's dictated text: the log gets their fingerprints.
  log_diagnostic_info("learned dictionary entry from post-insertion edit " +
                      describe_learned_entry(learned->entry));
  std::string message(trim(learned->message));
  if (message.empty()) {
    log_diagnostic_info("dictionary overlay notifier skipped empty message");
    return;
  }
  log_diagnostic_info("dictionary overlay notifier requested message=" +
                      text_log_fingerprint(message));
  auto notifier = registered_dictionary_notifier();
  if (!notifier) {
    log_diagnostic_info(notifier.error().kind == ErrorKind::Poisoned
                            ? "dictionary overlay notifier failed: lock poisoned"
                            : "dictionary overlay notifier skipped: overlay is not registered");
    return;
  }
  show_overlay_message(*notifier, message);
}

}  // namespace torvel::insertion
