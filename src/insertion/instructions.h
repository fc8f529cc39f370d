#pragma once

// Spoken instructions from the recipe picker: hold Space, say what to do with the selection, let
// go. The one recording slot (its only owner), the transcription of the instruction, and the run
// over the selection. The microphone and the speech model belong to the dictation runtime: the
// command layer passes them in with every call.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "insertion/recipe_services.h"
#include "insertion/target.h"
#include "settings/app_settings.h"
#include "transcription/dictation_settings.h"
#include "transcription/resample.h"

namespace torvel::insertion {

using InstructionAudio = transcription::RecordedAudio;

// A running microphone recording: finish() stops it and returns its audio; discard() stops it
// and drops the audio.
struct InstructionRecording {
  std::function<Result<InstructionAudio>()> finish;
  std::function<void()> discard;
};

struct InstructionServices {
  // The settings as the commands see them (for the microphone); load_settings() when not set.
  std::function<Result<settings::AppSettings>()> read_settings;
  // Starts the microphone worker and waits for its start-up report.
  std::function<Result<InstructionRecording>(const std::string& microphone)> start_microphone;
  // Trims silence in place with the voice threshold and hang-over; none: nothing is trimmed.
  std::function<void(InstructionAudio& audio, float threshold, std::int32_t hangover_ms)>
      trim_silence;
  // The settings read afresh with the speech model resolved; load_dictation_settings when not
  // set.
  std::function<Result<transcription::DictationSettings>()> load_dictation_settings;
  // transcribe_audio when not set.
  std::function<Result<std::string>(const InstructionAudio& audio,
                                    const transcription::DictationSettings& settings)>
      transcribe;
};

inline constexpr std::string_view kDidNotCatchInstruction =
    "Didn't catch that. Hold Space and say what to do.";

// "You edit text for the user. Apply this instruction ..." with the trimmed instruction.
std::string instruction_system_prompt(std::string_view instruction);

// Stops a recording still in the slot (its audio is dropped) and starts a new one in its place.
Result<void> start_instruction_recording(const InstructionServices& services);
// Never fails; a broken lock does nothing.
void cancel_instruction_recording();
// Takes the recording out of the slot and transcribes it; returns the trimmed transcript.
Result<std::string> finish_instruction_recording(const InstructionServices& services);
// Returns the pasted text.
Result<std::string> run_instruction_with_clipboard(std::string_view instruction);

// The steps behind the commands, on given services.
Result<std::string> transcribe_instruction_task(const InstructionServices& services,
                                                InstructionRecording recording);
Result<std::string> run_instruction_task(const Desktop& desktop, const RecipeServices& services,
                                         std::string_view instruction);

}  // namespace torvel::insertion
