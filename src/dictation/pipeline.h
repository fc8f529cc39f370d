#pragma once

// One finished, trimmed recording becomes the outcome of a dictation: transcription, the rule
// stage, vocabulary, spoken times, the optional language-model clean-up, the writing style, the
// history record, then the paste or the pending text. Runs on its caller's thread and ends by
// storing the final state.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "dictation/dictation_context.h"
#include "transcription/dictation_settings.h"
#include "transcription/resample.h"

namespace torvel::dictation {

// Who runs the pipeline: they differ in how they redraw and in whether the text is pasted.
enum class PipelineEntry { Hotkey, StopCommand, Retry };

struct PipelineInput {
  transcription::RecordedAudio recording;
  transcription::DictationSettings settings;
  std::optional<std::string> session_start;
  InsertionTarget target;
};

// The stored final state, or an error (the coordinator's lock broken) after which nothing more
// could be stored.
Result<ControllerSnapshot> run_dictation_pipeline(DictationContext& context, PipelineInput input,
                                                  PipelineEntry entry);

// The hotkey dictation, on the controller thread.
Result<ControllerSnapshot> process_dictation(DictationContext& context, PipelineInput input);
// "stop_dictation" with commit, on the thread of the synchronous commands.
Result<ControllerSnapshot> finish_dictation_command(DictationContext& context, PipelineInput input);

// The history's process name for a target without one: "Unknown app" for the local engines, the
// source itself otherwise.
std::string history_process_name(std::string_view source);

// An error text fit for the log: every dictated text in it replaced by its length and hash.
std::string loggable_error(std::string_view error,
                           std::initializer_list<std::string_view> dictated_texts);

// The same for a language-model provider's error, which may quote a rewrite of the text: its
// detail after the first ": " is logged as length and hash only.
std::string loggable_provider_error(std::string_view error,
                                    std::initializer_list<std::string_view> dictated_texts);

}  // namespace torvel::dictation
