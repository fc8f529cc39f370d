#pragma once

// The live debug record of the current dictation: where the text was going, what each stage did,
// how the insertion went and the errors met. One process-wide slot holds it; every change is sent
// whole to the pages through the debug event sink, once the program has installed one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ipc/debug_records.h"
#include "settings/app_settings.h"

namespace torvel::dictation {

using DictationDebugTarget = ipc::DictationDebugTarget;
using DictationDebugPhraseUse = ipc::DictationDebugPhraseUse;
using DictationDebugTransform = ipc::DictationDebugTransform;
using DictationDebugVocabularyCorrection = ipc::DictationDebugVocabularyCorrection;
using DictationDebugLlmCall = ipc::DictationDebugLlmCall;
using DictationDebugInsertion = ipc::DictationDebugInsertion;
using DictationDebugLearningEvent = ipc::DictationDebugLearningEvent;
using DictationDebugSnapshot = ipc::DictationDebugSnapshot;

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
