/*
 * Records a spoken instruction, turns it into text and applies that text to the selection by way
 * of a prompt. Starting puts a running recording into one process-wide slot behind a lock;
 * finishing takes it out, lets go of the lock and transcribes it, while cancelling takes it out
 * and discards it. The transcript goes back to the caller, who passes it to the run over the
 * selection as a separate call. Failures travel as Result values, and exceptions thrown while
 * finishing or running are turned into such values too.
 */
#include "insertion/instructions.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "core/guarded.h"
#include "core/log.h"
#include "core/text.h"
#include "insertion/selection_prompt.h"
#include "settings/settings_store.h"
#include "transcription/transcribe.h"

namespace torvel::insertion {
namespace {

// The services given, with the program's own where one is not set.
InstructionServices with_defaults(InstructionServices services) {
  // Only these three services get a default. start_microphone and trim_silence stay unset when the
  // caller leaves them out, so their users test them before calling.
  if (!services.read_settings) services.read_settings = [] { return settings::load_settings(); };
  if (!services.load_dictation_settings) {
    services.load_dictation_settings = [] { return transcription::load_dictation_settings(); };
  }
  if (!services.transcribe) {
    services.transcribe =
        [](const InstructionAudio& audio,
           const transcription::DictationSettings& settings) -> Result<std::string> {
      auto output = transcription::transcribe_audio(audio, settings);
      if (!output) return fail(output.error());
      return std::move(output->text);
    };
  }
  return services;
}

// Allocated once and never deleted, so the slot remains usable for a thread still running while
// the process shuts down. An empty optional means that nothing is being recorded.
Guarded<std::optional<InstructionRecording>>& recorder() {
  static auto* slot = new Guarded<std::optional<InstructionRecording>>("Instruction recorder");
  return *slot;
}

// Runs fn on the calling thread and turns an exception into a failed Result, so that callers have
// one kind of error to handle.
template <typename Fn>
Result<std::string> guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& error) {
    return fail(fmt::format("Instruction worker thread panicked: {}", error.what()));
  } catch (...) {
    return fail("Instruction worker thread panicked: unknown fault");
  }
}

}  // namespace

std::string instruction_system_prompt(std::string_view instruction) {
  return fmt::format(
      "You edit text for the user. Apply this instruction to the text in the user message:\n\n"
      "{}\n\nReturn only the edited text. Do not add a preamble, quotes, labels, or "
      "explanations. Keep the original language unless the instruction asks for a different "
      "one.",
      trim(instruction));
}

Result<void> start_instruction_recording(const InstructionServices& given) {
  const InstructionServices services = with_defaults(given);
  // Read before the slot is touched: when the settings cannot be read, a recording already running
  // goes on.
  auto settings = services.read_settings();
  if (!settings) return fail(settings.error());
  // Held until the new recording is stored, so a second start, a cancel or a finish cannot come in
  // between.
  auto slot = recorder().lock();
  if (!slot) return fail(slot.error());
  // The slot is emptied before the new microphone starts. When a later step fails, the old
  // recording is gone and the slot stays empty.
  if (auto old = std::exchange(**slot, std::nullopt); old && old->discard) old->discard();
  if (!services.start_microphone) return fail("The microphone is not available in this build.");
  auto recording = services.start_microphone(settings->selected_microphone);
  if (!recording) return fail(recording.error());
  **slot = std::move(*recording);
  log_diagnostic_info("instruction recording started");
  return {};
}

void cancel_instruction_recording() {
  auto slot = recorder().lock();
  if (!slot) return;
  if (auto old = std::exchange(**slot, std::nullopt); old && old->discard) old->discard();
}

Result<std::string> finish_instruction_recording(const InstructionServices& services) {
  std::optional<InstructionRecording> taken;
  {
    // The lock covers only the taking. Transcription runs after it is released, so a new recording
    // can start meanwhile, and a second finish finds the slot empty.
    auto slot = recorder().lock();
    if (!slot) return fail(slot.error());
    taken = std::exchange(**slot, std::nullopt);
  }
  if (!taken) return fail("No instruction is being recorded.");
  return guarded(
      [&] { return transcribe_instruction_task(with_defaults(services), std::move(*taken)); });
}

Result<std::string> transcribe_instruction_task(const InstructionServices& services,
                                                InstructionRecording recording) {
  auto settings = services.load_dictation_settings
                      ? services.load_dictation_settings()
                      : Result<transcription::DictationSettings>(
                            fail("Speech recognition is not available in this build."));
  if (!settings) {
    // finish() will not be called on this path, so the recording has to be stopped here.
    if (recording.discard) recording.discard();
    return fail(settings.error());
  }
  auto audio = recording.finish();
  if (!audio) return fail(audio.error());
  if (services.trim_silence) {
    services.trim_silence(*audio, settings->settings.vad_threshold, settings->settings.hangover_ms);
  }
  // Counted after trimming, so silence does not help to reach the minimum. At a sample rate of
  // 16000 it is 16000 / 5 = 3200 samples; max() keeps it at 1 for rates below 5, so empty audio is
  // refused at any rate.
  const std::size_t minimum = std::max<std::size_t>(1, audio->sample_rate / 5);
  if (audio->samples.size() < minimum) return fail(std::string(kDidNotCatchInstruction));
  if (!services.transcribe) return fail("Speech recognition is not available in this build.");
  auto transcript = services.transcribe(*audio, *settings);
  if (!transcript) return fail(transcript.error());
  std::string text(trim(*transcript));
  if (text.empty()) return fail(std::string(kDidNotCatchInstruction));
  // Only the length in bytes is logged, not the words spoken.
  log_diagnostic_info(fmt::format("instruction recording transcribed len={}", text.size()));
  return text;
}

Result<std::string> run_instruction_task(const Desktop& desktop, const RecipeServices& services,
                                         std::string_view instruction) {
  std::string_view trimmed = trim(instruction);
  if (trimmed.empty()) return fail("Say what you want done with the selection.");
  return run_prompt_on_selection(desktop, services, trimmed, instruction_system_prompt(trimmed));
}

Result<std::string> run_instruction_with_clipboard(std::string_view instruction) {
  return guarded([&]() -> Result<std::string> {
    // Checked before the desktop is asked for, so an empty instruction gives this message even
    // where no desktop is available.
    if (trim(instruction).empty()) return fail("Say what you want done with the selection.");
    auto desktop = current_desktop();
    if (!desktop) return fail(desktop.error());
    return run_instruction_task(*desktop, current_recipe_services(), instruction);
  });
}

}  // namespace torvel::insertion
