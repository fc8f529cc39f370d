#pragma once

// The live debug record of the current dictation: where the text was going, what each stage did,
// how the insertion went and the errors met. One process-wide slot holds it; every change is sent
// whole to the pages through the debug event sink, once the program has installed one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "detorvel/cleanup_pass.h"
#include "settings/app_settings.h"

namespace torvel::dictation {

struct DictationDebugTarget {
  std::optional<std::string> process_name;
  std::optional<std::string> window_title;
  std::optional<std::string> browser_url;
  std::optional<std::string> browser_host;
  std::string app_type;
  bool operator==(const DictationDebugTarget&) const = default;
};

struct DictationDebugPhraseUse {
  std::string phrase;
  std::string text;
  bool operator==(const DictationDebugPhraseUse&) const = default;
};

struct DictationDebugTransform {
  std::string stage;
  std::string label;
  std::string input;
  std::string output;
  bool operator==(const DictationDebugTransform&) const = default;
};

struct DictationDebugVocabularyCorrection {
  std::string type;
  std::string from;
  std::string to;
  std::int32_t confidence = 0;
  std::string reason;
  bool operator==(const DictationDebugVocabularyCorrection&) const = default;
};

// One language-model call, as the clean-up describes it.
using DictationDebugLlmCall = detorvel::DictationDebugLlmCall;

struct DictationDebugInsertion {
  bool attempted = false;
  bool succeeded = false;
  bool pending = false;
  std::optional<std::string> error;
  bool operator==(const DictationDebugInsertion&) const = default;
};

struct DictationDebugLearningEvent {
  std::string timestamp_utc;
  std::string status;
  std::string original_text;
  std::string corrected_text;
  std::optional<settings::UserDictionaryEntry> entry;
  std::string message;
  bool operator==(const DictationDebugLearningEvent&) const = default;
};

struct DictationDebugSnapshot {
  std::string id;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::string state;
  std::string transcription_engine;
  std::string transcription_model_path;
  std::string language;
  DictationDebugTarget target;
  std::optional<std::string> raw_model_output;
  std::optional<std::string> rule_input_text;
  std::optional<std::string> final_text;
  std::optional<DictationDebugPhraseUse> phrase_used;
  std::vector<DictationDebugTransform> dictionary_replacements;
  std::vector<DictationDebugVocabularyCorrection> vocabulary_corrections;
  std::vector<DictationDebugTransform> text_transforms;
  std::vector<DictationDebugLlmCall> llm_calls;
  std::optional<DictationDebugInsertion> insertion;
  std::vector<DictationDebugLearningEvent> dictionary_learning;
  std::vector<std::string> errors;
  bool operator==(const DictationDebugSnapshot&) const = default;
};

inline constexpr std::string_view kNoSpeechRecognised = "No speech was recognised.";

// Where "debug-changed-event" goes. Installed once at start-up (replacing an earlier one); until
// then records change but nothing is sent.
using DebugEventSink = std::function<void(const DictationDebugSnapshot&)>;
void set_debug_event_sink(DebugEventSink sink);

// A new record for a dictation that is starting, in state "listening".
void begin_debug_session(const settings::AppSettings& settings, std::string model_path,
                         DictationDebugTarget target);
void set_debug_session_status(std::string status);
void record_raw_model_output(std::string text);
void record_rule_stage(std::string rule_input, std::string output,
                       std::optional<DictationDebugPhraseUse> phrase_used,
                       std::vector<DictationDebugTransform> dictionary_replacements,
                       std::vector<DictationDebugTransform> transforms);
void record_vocabulary_stage(std::vector<DictationDebugVocabularyCorrection> corrections,
                             std::string text);
void record_llm_stage(std::vector<DictationDebugLlmCall> calls, std::string text);
void record_debug_error(std::string error);
void record_no_speech_debug_error();
void complete_debug_session(std::string final_text);
void record_insertion_debug(DictationDebugInsertion insertion);
void record_learning_debug_event(DictationDebugLearningEvent event);

// A copy of the current (or last) record; nothing before the first dictation.
std::optional<DictationDebugSnapshot> last_debug_snapshot();

// Test hooks: empty the slot and remove the sink; break the slot's lock as a failed holder would.
void reset_debug_record_for_tests();
void poison_debug_record_for_tests();

}  // namespace torvel::dictation
