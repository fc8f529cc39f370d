/*
 * Defines the nested records of one dictation trace and, for each, the table that maps its fields
 * to camel-case JSON keys. DictationDebugSnapshot is the root: it holds the other records as
 * single values, optionals or lists, so writing it walks the whole tree. Struct and table are
 * separate lists, so a new field has to be added to both. A field missing from its table would
 * still take part in equality but would have no JSON key.
 */
#pragma once

// The trace of one dictation, step by step, as the Debug settings tab shows it: the target, what
// the speech engine produced, each clean-up step, the language-model calls, the insertion and what
// the dictionary learned afterwards. The dictation runtime fills one per dictation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "settings/app_settings.h"
#include "settings/wire/wire_tables.h"

namespace torvel::ipc {

// The four optionals keep "not known" (null) apart from a known but empty text. The app type is a
// plain string, so it has a value even when nothing else was found.
struct DictationDebugTarget {
  std::optional<std::string> process_name;
  std::optional<std::string> window_title;
  std::optional<std::string> browser_url;
  std::optional<std::string> browser_host;
  std::string app_type = "other";  // "email", "messaging" or "other"

  // Compares member by member, so a field added later joins the comparison without a change here.
  bool operator==(const DictationDebugTarget&) const = default;
};

// Pairs a phrase with its text. The snapshot holds it as an optional, so null there means no
// phrase was used, rather than a record with two empty strings.
struct DictationDebugPhraseUse {
  std::string phrase;
  std::string text;

  bool operator==(const DictationDebugPhraseUse&) const = default;
};

// One clean-up step that changed the text.
struct DictationDebugTransform {
  std::string stage;  // "phrase", "rule", "punctuation"; "dictionary" for replacements
  std::string label;
  std::string input;
  std::string output;

  bool operator==(const DictationDebugTransform&) const = default;
};

// One word change, with its score and reason. Unlike a transform, it stores only the replaced
// piece and its replacement, not the whole text before and after.
struct DictationDebugVocabularyCorrection {
  // Preset to a fixed tag, which is written as an ordinary key; code that fills the record can
  // leave it alone.
  std::string type = "vocabulary_correction";
  std::string from;
  std::string to;
  std::int32_t confidence = 0;  // 0 to 100
  std::string reason;

  bool operator==(const DictationDebugVocabularyCorrection&) const = default;
};

// One request to a language model with its prompts and outcome. Because both outputs are optional,
// an empty answer ("") stays distinct from a failed call (null).
struct DictationDebugLlmCall {
  std::string provider;
  std::optional<std::string> model;
  bool fallback = false;
  // Starts as an empty string, unlike the target's app type, which starts as "other", so it has to
  // be set for each call.
  std::string app_type;
  std::vector<std::string> selected_vocabulary;
  std::string system_prompt;
  std::string user_prompt;
  std::optional<std::string> raw_output;        // null for a failed call
  std::optional<std::string> sanitized_output;  // null for a failed call
  std::optional<std::string> error;

  bool operator==(const DictationDebugLlmCall&) const = default;
};

// The three flags are stored independently, and a default record says that nothing was attempted.
// That differs from a null insertion in the snapshot, which means there is no insertion record at
// all.
struct DictationDebugInsertion {
  bool attempted = false;
  bool succeeded = false;
  bool pending = false;
  std::optional<std::string> error;

  bool operator==(const DictationDebugInsertion&) const = default;
};

// One outcome of dictionary learning, for additions and skips alike; the message and both texts
// are present in either case, while the entry may be null.
struct DictationDebugLearningEvent {
  std::string timestamp_utc;
  std::string status;  // "added" or "skipped"
  std::string original_text;
  std::string corrected_text;
  // A settings record, so its JSON form comes from the included settings headers and not from a
  // table below.
  std::optional<settings::UserDictionaryEntry> entry;
  std::string message;

  bool operator==(const DictationDebugLearningEvent&) const = default;
};

// Status words of a trace, in the order a dictation passes them.
inline constexpr std::string_view kDebugListening = "listening";
// Trace words are lower case while the controller's states are capitalised ("Processing"), so the
// two sets of constants cannot stand in for each other.
inline constexpr std::string_view kDebugProcessing = "processing";
inline constexpr std::string_view kDebugDetorveling = "detorveling";
inline constexpr std::string_view kDebugCompleted = "completed";

// The root of the trace. Optionals mark steps that may not have produced a value, while the lists
// start empty and so need no null case.
struct DictationDebugSnapshot {
  std::string id;  // "debug-<start unix ms>"
  std::string started_at;
  std::optional<std::string> completed_at;
  // Brace initialisation is needed because the conversion from string_view to string is explicit;
  // writing "= kDebugListening" would not compile.
  std::string state{kDebugListening};
  std::string transcription_engine;
  std::string transcription_model_path;
  std::string language;
  DictationDebugTarget target;
  std::optional<std::string> raw_model_output;
  std::optional<std::string> rule_input_text;
  std::optional<std::string> final_text;
  std::optional<DictationDebugPhraseUse> phrase_used;
  // Shares its type with the text transforms but is kept as a list of its own; the stage word
  // "dictionary" marks its entries.
  std::vector<DictationDebugTransform> dictionary_replacements;
  std::vector<DictationDebugVocabularyCorrection> vocabulary_corrections;
  std::vector<DictationDebugTransform> text_transforms;
  std::vector<DictationDebugLlmCall> llm_calls;
  std::optional<DictationDebugInsertion> insertion;
  std::vector<DictationDebugLearningEvent> dictionary_learning;
  std::vector<std::string> errors;

  bool operator==(const DictationDebugSnapshot&) const = default;
};

void write_dictation_debug_snapshot(json::Writer& writer, const DictationDebugSnapshot& snapshot);
std::string dictation_debug_snapshot_json(const DictationDebugSnapshot& snapshot);

}  // namespace torvel::ipc

namespace torvel::json {

// Specialisations must sit in the namespace of the primary template, which is why the tables
// follow the records in a second namespace block.
template <>
struct Table<ipc::DictationDebugTarget> {
  using T = ipc::DictationDebugTarget;
  static constexpr auto table =
      record<T>("struct DictationDebugTarget", required("processName", &T::process_name),
                required("windowTitle", &T::window_title), required("browserUrl", &T::browser_url),
                required("browserHost", &T::browser_host), required("appType", &T::app_type));
};

template <>
struct Table<ipc::DictationDebugPhraseUse> {
  using T = ipc::DictationDebugPhraseUse;
  static constexpr auto table = record<T>(
      "struct DictationDebugPhraseUse", required("phrase", &T::phrase), required("text", &T::text));
};

template <>
struct Table<ipc::DictationDebugTransform> {
  using T = ipc::DictationDebugTransform;
  static constexpr auto table = record<T>(
      "struct DictationDebugTransform", required("stage", &T::stage), required("label", &T::label),
      required("input", &T::input), required("output", &T::output));
};

template <>
struct Table<ipc::DictationDebugVocabularyCorrection> {
  using T = ipc::DictationDebugVocabularyCorrection;
  static constexpr auto table =
      record<T>("struct DictationDebugVocabularyCorrection", required("type", &T::type),
                required("from", &T::from), required("to", &T::to),
                required("confidence", &T::confidence), required("reason", &T::reason));
};

// The optional fields are declared as required too: the key belongs to the record even when its
// value is null.
template <>
struct Table<ipc::DictationDebugLlmCall> {
  using T = ipc::DictationDebugLlmCall;
  static constexpr auto table = record<T>(
      "struct DictationDebugLlmCall", required("provider", &T::provider),
      required("model", &T::model), required("fallback", &T::fallback),
      required("appType", &T::app_type), required("selectedVocabulary", &T::selected_vocabulary),
      required("systemPrompt", &T::system_prompt), required("userPrompt", &T::user_prompt),
      required("rawOutput", &T::raw_output), required("sanitizedOutput", &T::sanitized_output),
      required("error", &T::error));
};

template <>
struct Table<ipc::DictationDebugInsertion> {
  using T = ipc::DictationDebugInsertion;
  static constexpr auto table =
      record<T>("struct DictationDebugInsertion", required("attempted", &T::attempted),
                required("succeeded", &T::succeeded), required("pending", &T::pending),
                required("error", &T::error));
};

template <>
struct Table<ipc::DictationDebugLearningEvent> {
  using T = ipc::DictationDebugLearningEvent;
  static constexpr auto table =
      record<T>("struct DictationDebugLearningEvent", required("timestampUtc", &T::timestamp_utc),
                required("status", &T::status), required("originalText", &T::original_text),
                required("correctedText", &T::corrected_text), required("entry", &T::entry),
                required("message", &T::message));
};

// The keys for nested records name only the member; their contents are described by the tables
// above. Vocabulary corrections is the one key declared as defaulted, and the others are all
// required.
template <>
struct Table<ipc::DictationDebugSnapshot> {
  using T = ipc::DictationDebugSnapshot;
  static constexpr auto table = record<T>(
      "struct DictationDebugSnapshot", required("id", &T::id),
      required("startedAt", &T::started_at), required("completedAt", &T::completed_at),
      required("state", &T::state), required("transcriptionEngine", &T::transcription_engine),
      required("transcriptionModelPath", &T::transcription_model_path),
      required("language", &T::language), required("target", &T::target),
      required("rawModelOutput", &T::raw_model_output),
      required("ruleInputText", &T::rule_input_text), required("finalText", &T::final_text),
      required("phraseUsed", &T::phrase_used),
      required("dictionaryReplacements", &T::dictionary_replacements),
      defaulted("vocabularyCorrections", &T::vocabulary_corrections),
      required("textTransforms", &T::text_transforms), required("llmCalls", &T::llm_calls),
      required("insertion", &T::insertion), required("dictionaryLearning", &T::dictionary_learning),
      required("errors", &T::errors));
};

}  // namespace torvel::json
