/*
 * Connects the dictation runtime with text cleanup, telemetry and the insertion module.
 * bind_insertion_services fills the ports with functions that look up the current desktop at each
 * call that needs one, and most have a fallback for when there is none. The capture port also
 * starts two background jobs, which the stop port ends again. The remaining functions convert
 * results and events into the types the dictation side uses.
 */
#include "dictation/landed_services.h"

#include "core/secret_buffer.h"

#include "detorvel/fallback_step.h"
#include "insertion/clipboard_save.h"
#include "insertion/desktop.h"
#include "insertion/dictionary_learning.h"
#include "insertion/insert_text.h"
#include "insertion/post_watch.h"
#include "insertion/target.h"
#include "insertion/text_before_caret.h"

namespace torvel::dictation {

// The cleaned text and the record of each model call are moved out of the result, so `cleaned` is
// used up afterwards. On failure only the error goes back to the caller.
Result<LlmCleanup> run_detorvel_cleanup(std::string_view app_type, std::string_view text,
                                        const settings::AiPostProcessingSettings& settings) {
  auto cleaned = detorvel::run_detorvel_with_fallback(app_type, text, settings);
  if (!cleaned) return fail(cleaned.error());
  LlmCleanup out{std::move(cleaned->text), {}};
  for (auto& call : cleaned->llm_calls) {
    out.calls.push_back(DictationDebugLlmCall{
        std::move(call.provider), std::move(call.model), call.fallback, std::move(call.app_type),
        std::move(call.selected_vocabulary), std::move(call.system_prompt),
        std::move(call.user_prompt), std::move(call.raw_output), std::move(call.sanitized_output),
        std::move(call.error)});
  }
  return out;
}

std::optional<LlmRuntimeStatus> read_llm_runtime_status() {
  auto status = detorvel::runtime_status().lock();
  // A status that cannot be locked reads as no status, not as an error.
  if (!status) return std::nullopt;
  return LlmRuntimeStatus{(*status)->state, (*status)->runtime, (*status)->model_id};
}

void track_outcome_event(const FullSnapshot& snapshot, bool commit) {
  // A view into `snapshot`, without a copy: it is valid only as long as the caller's snapshot is.
  // It stays empty when there is no last transcript.
  std::optional<std::string_view> last_transcript;
  if (snapshot.controller.last_transcript)
    last_transcript = snapshot.controller.last_transcript->text;
  telemetry::track_dictation_outcome(
      {snapshot.settings.transcription_engine, snapshot.controller.state, last_transcript}, commit);
}

void bind_insertion_services(DictationPorts& ports) {
  ports.capture_foreground_window = [] {
    auto desktop = insertion::current_desktop();
    // Without a desktop the caller gets a default target instead of an error, and neither
    // background job starts.
    if (!desktop) return InsertionTarget{};
    InsertionTarget target = insertion::capture_dictation_target(*desktop);
    // Read, and the clipboard saved, beside the recording, so that the paste never waits for
    // them.
    insertion::start_text_before_caret_read(*desktop, target);
    insertion::start_clipboard_save(*desktop, target);
    return target;
  };
  ports.confirm_password_target = [](InsertionTarget target) {
    auto desktop = insertion::current_desktop();
    // Without a desktop the target comes back unchanged, with the password flag it already had.
    return desktop ? insertion::confirm_password_target(*desktop, std::move(target)) : target;
  };
  ports.capture_target_context = [](const InsertionTarget& target) {
    if (auto desktop = insertion::current_desktop()) {
      return insertion::capture_target_context(*desktop, target);
    }
    // With no desktop to ask, the context is built from what the target recorded at capture time;
    // the host stays empty when it has no browser URL.
    std::optional<std::string> host;
    if (target.browser_url) host = insertion::browser_host(*target.browser_url);
    return TargetContext{target.process_name, target.window_title, target.browser_url, host};
  };
  ports.insert_text = [](std::string& text, InsertionTarget target) -> Result<void> {
    // Read before the target is moved into insert_text, because the moved-from target must not be
    // asked afterwards.
    const bool secret = target.password_field;
    std::string untyped;
    auto inserted = insertion::insert_text(text, std::move(target), &untyped);
    if (!inserted) {
      // `text` is also an output: after a failure it holds what insert_text left in `untyped`. For
      // a password field the old contents are wiped first, since the move assignment could release
      // that buffer with the password still in it.
      if (secret) wipe_text(text);
      text = std::move(untyped);
      return fail(inserted.error());
    }
    // After a success nobody needs this buffer, so for a password field it is wiped before it is
    // released.
    if (secret) wipe_text(untyped);
    return {};
  };
  ports.schedule_post_insertion_watch = [](std::string text, InsertionTarget target,
                                           std::string before_replacements) {
    insertion::schedule_post_insertion_watch(std::move(text), std::move(target),
                                             std::move(before_replacements));
  };
  ports.end_post_insertion_watches_into = [](const InsertionTarget& target) {
    insertion::end_post_insertion_watches_into(target.hwnd);
  };
  // Covers more than the watches: the caret reads and clipboard saves begun by
  // capture_foreground_window stop here too.
  ports.stop_post_insertion_watches = [] {
    insertion::stop_post_insertion_watches();
    insertion::stop_text_before_caret_reads();
    insertion::stop_clipboard_saves();
  };
  ports.set_clipboard_text = [](const std::string& text,
                                platform::ClipboardUse use) -> Result<void> {
    auto desktop = insertion::current_desktop();
    if (!desktop) return fail(desktop.error());
    return desktop->clipboard->set_text(text, use);
  };
}

void install_learning_debug_sink() {
  // The sink captures nothing, so it depends on no object's lifetime. Each event is copied field
  // by field into the debug record's type.
  insertion::set_learning_event_sink([](const insertion::LearningEvent& event) {
    record_learning_debug_event(
        DictationDebugLearningEvent{event.timestamp_utc, event.status, event.original_text,
                                    event.corrected_text, event.entry, event.message});
  });
}

}  // namespace torvel::dictation
