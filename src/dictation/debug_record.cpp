/*
 * Keeps one process-wide record of the latest dictation and hands the whole of it to a sink after
 * a change. begin_debug_session replaces the record, the stage functions edit it through mutate,
 * and last_debug_snapshot copies it out. Record and sink have separate locks, and where both are
 * needed the record's is taken first. When a lock is found poisoned, the change or event is logged
 * as lost and the caller carries on.
 */
#include "dictation/debug_record.h"

#include <stdexcept>
#include <utility>

#include "core/guarded.h"
#include "core/log.h"
#include "core/time_text.h"

namespace torvel::dictation {
namespace {

Guarded<std::optional<DictationDebugSnapshot>>& record_slot() {
  static Guarded<std::optional<DictationDebugSnapshot>> slot("Debug session");
  return slot;
}

Guarded<DebugEventSink>& sink_slot() {
  static Guarded<DebugEventSink> slot("Debug app handle");
  return slot;
}

// Sent while the record's lock is held, so events leave in the order of the changes.
void emit_debug_changed(const DictationDebugSnapshot& record) {
  // The sink runs with both locks held, so it must not call back into the functions of this
  // record.
  auto sink = sink_slot().lock();
  if (!sink) {
    log_diagnostic_info("debug app handle lock poisoned while emitting snapshot");
    return;
  }
  // The first star opens the lock result, the second reaches the stored function, which is empty
  // until a sink is installed.
  if (**sink) (**sink)(record);
}

// Edits the record in place and sends it under a single lock, so no other change can slip between
// the two. Without a record the change is not called and nothing is sent. It runs at most once,
// which is why callers may move their captured arguments inside it.
template <typename Fn>
void mutate(Fn&& change) {
  auto slot = record_slot().lock();
  if (!slot) {
    log_diagnostic_info("debug session lock poisoned while mutating session");
    return;
  }
  if (!slot->get().has_value()) return;
  change(*slot->get());
  emit_debug_changed(*slot->get());
}

}  // namespace

void set_debug_event_sink(DebugEventSink sink) {
  auto slot = sink_slot().lock();
  if (!slot) {
    log_diagnostic_info("debug app handle lock poisoned while registering app");
    return;
  }
  **slot = std::move(sink);
}

void begin_debug_session(const settings::AppSettings& settings, std::string model_path,
                         DictationDebugTarget target) {
  std::string started_at = format_unix_ms(now_unix_ms());
  DictationDebugSnapshot record;
  // The id reuses the digits after the prefix: "unix-ms:1700000000000" gives
  // "debug-1700000000000". This has to come before started_at is moved away on the next step.
  record.id = "debug-" + started_at.substr(std::string_view("unix-ms:").size());
  record.started_at = std::move(started_at);
  record.state = "listening";
  record.transcription_engine = settings.transcription_engine;
  record.transcription_model_path = std::move(model_path);
  record.language = settings.language;
  record.target = std::move(target);
  // The record is complete before the lock is taken, so readers see either the old dictation or
  // the whole new one.
  auto slot = record_slot().lock();
  if (!slot) {
    log_diagnostic_info("debug session lock poisoned while replacing session");
    return;
  }
  **slot = record;
  emit_debug_changed(record);
}

void set_debug_session_status(std::string status) {
  mutate([&](DictationDebugSnapshot& r) { r.state = std::move(status); });
}

void record_raw_model_output(std::string text) {
  mutate([&](DictationDebugSnapshot& r) { r.raw_model_output = std::move(text); });
}

void record_rule_stage(std::string rule_input, std::string output,
                       std::optional<DictationDebugPhraseUse> phrase_used,
                       std::vector<DictationDebugTransform> dictionary_replacements,
                       std::vector<DictationDebugTransform> transforms) {
  // The rule, vocabulary and LLM stages each overwrite final_text, so it shows the output of
  // whichever was recorded last.
  mutate([&](DictationDebugSnapshot& r) {
    r.rule_input_text = std::move(rule_input);
    r.final_text = std::move(output);
    r.phrase_used = std::move(phrase_used);
    r.dictionary_replacements = std::move(dictionary_replacements);
    r.text_transforms = std::move(transforms);
  });
}

void record_vocabulary_stage(std::vector<DictationDebugVocabularyCorrection> corrections,
                             std::string text) {
  mutate([&](DictationDebugSnapshot& r) {
    r.vocabulary_corrections = std::move(corrections);
    r.final_text = std::move(text);
  });
}

void record_llm_stage(std::vector<DictationDebugLlmCall> calls, std::string text) {
  mutate([&](DictationDebugSnapshot& r) {
    r.llm_calls = std::move(calls);
    r.final_text = std::move(text);
  });
}

void record_debug_error(std::string error) {
  // Errors add up over the dictation, whereas the stage fields are replaced.
  mutate([&](DictationDebugSnapshot& r) { r.errors.push_back(std::move(error)); });
}

void record_no_speech_debug_error() {
  record_debug_error(std::string(kNoSpeechRecognised));
}

void complete_debug_session(std::string final_text) {
  // Completing does not close the record: an insertion or learning event that arrives later is
  // still written to it.
  mutate([&](DictationDebugSnapshot& r) {
    r.state = "completed";
    r.completed_at = format_unix_ms(now_unix_ms());
    r.final_text = std::move(final_text);
  });
}

void record_insertion_debug(DictationDebugInsertion insertion) {
  mutate([&](DictationDebugSnapshot& r) { r.insertion = std::move(insertion); });
}

void record_learning_debug_event(DictationDebugLearningEvent event) {
  mutate([&](DictationDebugSnapshot& r) { r.dictionary_learning.push_back(std::move(event)); });
}

std::optional<DictationDebugSnapshot> last_debug_snapshot() {
  auto slot = record_slot().lock();
  if (!slot) {
    log_diagnostic_info("debug session lock poisoned while reading last session");
    return std::nullopt;
  }
  // The copy is made while the lock is held, so the caller can keep it without following later
  // changes.
  return **slot;
}

void reset_debug_record_for_tests() {
  *record_slot().lock_recovering() = std::nullopt;
  *sink_slot().lock_recovering() = nullptr;
}

void poison_debug_record_for_tests() {
  try {
    // The exception leaves while the guard is alive, so the guard is destroyed during unwinding.
    auto slot = record_slot().lock();
    throw std::runtime_error("poison");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace torvel::dictation
