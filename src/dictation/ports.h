#pragma once

// What the dictation runtime needs of the rest of the program, injected as plain functions: the
// microphone, sounds, other applications' audio and media, the target window and the paste, the
// language-model clean-up, the history, the pages and the overlay, and the usage events. The
// program binds the real modules; tests bind fakes. Every member has a harmless default, so a
// test binds only what it looks at.

#include <any>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "detorvel/catalog.h"
#include "detorvel/runtime.h"
#include "dictation/controller_state.h"
#include "dictation/debug_record.h"
#include "dictation/hotkey_state.h"  // HotkeyEvent, sent by the keyboard hook
#include "dictation/recording_trim.h"
#include "dictation/speech_model_load.h"
#include "history/history_entry.h"
#include "history/recording.h"
#include "history/store.h"
#include "insertion/target.h"
#include "settings/app_settings.h"
#include "settings/data_paths.h"
#include "telemetry/usage_events.h"
#include "transcription/dictation_settings.h"
#include "transcription/health_check.h"
#include "transcription/transcribe.h"

namespace torvel::dictation {

// The window a dictation is meant for, captured when it starts, and what the clean-up and the
// history learn of it.
using InsertionTarget = insertion::InsertionTarget;
using TargetContext = insertion::TargetContext;

// No window, no process and no texts: nothing was captured.
inline bool is_empty_target(const InsertionTarget& target) {
  return target.hwnd == 0 && target.process_id == 0 && !target.process_name &&
         !target.window_title && !target.browser_url;
}

// A running microphone worker. Exactly one of finish() or release() is called, once.
struct MicrophoneSession {
  // The latest level, 0.0 to 1.0 (0.0 when the worker's level lock is broken).
  std::function<double()> level = [] { return 0.0; };
  // Stops the worker, joins it and hands over the samples.
  std::function<transcription::RecordedAudio()> finish = [] {
    return transcription::RecordedAudio{};
  };
  // Stops the worker, joins it and drops the samples.
  std::function<void()> release = [] {};
  // After finish(): what the stream reported while it ran (a lost device), for the debug record.
  std::function<std::vector<std::string>()> stream_errors = [] {
    return std::vector<std::string>{};
  };
  // After finish(): the recording was held long enough and its device, suspended, delivered
  // nothing at all.
  std::function<bool()> gave_no_sound = [] { return false; };
};

// The state the command layer builds for the pages after a dictation: the settings it read, the
// controller as it shows it, and its whole snapshot (opaque here).
struct FullSnapshot {
  settings::AppSettings settings;
  ControllerSnapshot controller;
  std::any setup;
};

// The language-model clean-up's result.
struct LlmCleanup {
  std::string text;
  std::vector<DictationDebugLlmCall> calls;
};

// The language-model runtime's status, as far as the overlay's warming flag needs it.
struct LlmRuntimeStatus {
  std::string state = "unloaded";  // "unloaded", "warming", "ready", "failed"
  std::string runtime;             // "local-helper", "ollama", "azure-openai", "elvar"
  std::optional<std::string> model_id;
};

// The language-model clean-up of this build, and its runtime's status.
Result<LlmCleanup> run_detorvel_cleanup(std::string_view app_type, std::string_view text,
                                        const settings::AiPostProcessingSettings& settings);
std::optional<LlmRuntimeStatus> read_llm_runtime_status();
void track_outcome_event(const FullSnapshot& snapshot, bool commit);

struct DictationPorts {
  // Settings, data folder and speech recognition.
  std::function<Result<transcription::DictationSettings>()> load_dictation_settings = [] {
    return transcription::load_dictation_settings();
  };
  std::function<Result<settings::TorvelDataPaths>()> resolve_data_paths = [] {
    return settings::resolve_data_paths();
  };
  std::function<std::vector<std::string>(const std::filesystem::path&, std::string_view,
                                         std::string_view)>
      run_health_check =
          [](const std::filesystem::path& root, std::string_view model, std::string_view engine) {
            return transcription::run_health_check(root, model, engine);
          };
  std::function<Result<transcription::TranscriptionOutput>(const transcription::RecordedAudio&,
                                                           const transcription::DictationSettings&)>
      transcribe_audio = [](const transcription::RecordedAudio& audio,
                            const transcription::DictationSettings& settings) {
        return transcription::transcribe_audio(audio, settings);
      };
  // At a dictation's start: loads the configured local model beside the recording unless it is
  // loaded already (dictation/speech_model_load.h).
  std::function<void(const transcription::DictationSettings&)> start_speech_model_load =
      [](const transcription::DictationSettings& settings) {
        (void)::torvel::dictation::start_speech_model_load(settings, program_speech_model_loader());
      };
  std::function<bool()> unload_idle_models = [] {
    return transcription::unload_idle_transcription_models();
  };

  // Microphone: start on the named device (empty: the default one), and the silence trim.
  std::function<Result<MicrophoneSession>(const std::string&)> start_microphone =
      [](const std::string&) -> Result<MicrophoneSession> {
    return fail("Failed to start microphone worker: no microphone is connected to Torvel.");
  };
  std::function<void(transcription::RecordedAudio&, float, std::int32_t)> trim_silence =
      [](transcription::RecordedAudio& audio, float threshold, std::int32_t hangover_ms) {
        ::torvel::dictation::trim_silence(audio, threshold, hangover_ms);
      };

  // Feedback sounds, other applications' audio, media and the hotkey's own state.
  std::function<void(std::string_view)> play_sound = [](std::string_view) {};
  std::function<Result<void>()> mute_system_audio = []() -> Result<void> { return {}; };
  std::function<Result<void>()> restore_system_audio = []() -> Result<void> { return {}; };
  std::function<void()> pause_media = [] {};
  std::function<void()> resume_media = [] {};
  std::function<bool()> media_worker_started = [] { return false; };
  // Clears the toggle and pressed state; empty when no keyboard hook is installed.
  std::function<void()> reset_hotkey_state;

  // Target window, paste, the watch after a paste, and the clipboard.
  std::function<InsertionTarget()> capture_foreground_window = [] { return InsertionTarget{}; };
  // A target only thought to be a password field, asked again once the recording is over.
  std::function<InsertionTarget(InsertionTarget)> confirm_password_target =
      [](InsertionTarget target) { return target; };
  std::function<TargetContext(const InsertionTarget&)> capture_target_context =
      [](const InsertionTarget& target) {
        return TargetContext{target.process_name, target.window_title, target.browser_url,
                             std::nullopt};
      };
  // On failure the text is left holding what is still to insert: all of it, or the rest after
  // typing into a password field stopped part way.
  std::function<Result<void>(std::string&, InsertionTarget)> insert_text =
      [](const std::string&, InsertionTarget) -> Result<void> {
    return fail("No insertion target window was captured.");
  };
  // The pasted text, its target, and the text before the dictionary's replacements (empty when
  // none applied).
  std::function<void(std::string, InsertionTarget, std::string)> schedule_post_insertion_watch =
      [](std::string, InsertionTarget, std::string) {};
  // A dictation into the target's window starts: the watches of earlier ones into it end.
  std::function<void(const InsertionTarget&)> end_post_insertion_watches_into =
      [](const InsertionTarget&) {};
  // Ends the running watches and joins them, and the reads of the text before a caret (quit).
  std::function<void()> stop_post_insertion_watches = [] {};
  // A password is put up marked secret (kept out of clipboard managers).
  std::function<Result<void>(const std::string&, platform::ClipboardUse)> set_clipboard_text =
      [](const std::string&, platform::ClipboardUse) -> Result<void> {
    return fail("no clipboard is available");
  };

  // Language-model clean-up and its local runtime's warm-up.
  std::function<Result<LlmCleanup>(std::string_view app_type, std::string_view text,
                                   const settings::AiPostProcessingSettings&)>
      run_detorvel_with_fallback = run_detorvel_cleanup;
  // Nothing when the status lock is broken.
  std::function<std::optional<LlmRuntimeStatus>()> llm_runtime_status = read_llm_runtime_status;
  // The catalogue id of a local model id (the default entry for an unknown one).
  std::function<std::string(std::string_view)> local_model_id = [](std::string_view id) {
    return detorvel::find_local_llm_model(id).id;
  };
  // At most one warm-up runs; `refresh_after_warmup` tells the pages before and after it.
  std::function<void(const settings::AiPostProcessingSettings&, std::function<void()> refresh)>
      start_local_warmup =
          [](const settings::AiPostProcessingSettings& ai, std::function<void()> refresh) {
            detorvel::start_runtime_warmup(ai, std::move(refresh));
          };
  // Redraws and tells the pages after a warm-up step.
  std::function<void()> refresh_after_warmup = [] {};

  // History.
  std::function<Result<void>(const history::HistoryStore&, const history::HistoryEntry&)>
      record_history_entry =
          [](const history::HistoryStore& store, const history::HistoryEntry& entry) {
            return history::record_history_entry(store, entry);
          };
  std::function<Result<void>(const history::HistoryStore&, std::int32_t)> prune_history_by_age =
      [](const history::HistoryStore& store, std::int32_t days) {
        return history::prune_history_by_age(store, days);
      };

  // Pages and windows.
  std::function<void(const ControllerSnapshot&)> emit_controller_changed =
      [](const ControllerSnapshot&) {};
  // The poll's report: sent only when it differs from the last state the pages were sent.
  // Unset, the poll sends every report through emit_controller_changed.
  std::function<void(const ControllerSnapshot&)> emit_controller_if_changed;
  std::function<Result<FullSnapshot>(ControllerSnapshot, std::size_t history_limit)> full_snapshot =
      [](ControllerSnapshot controller, std::size_t) -> Result<FullSnapshot> {
    auto loaded = transcription::load_dictation_settings();
    if (!loaded) return fail(loaded.error());
    return FullSnapshot{std::move(loaded->settings), std::move(controller), {}};
  };
  std::function<void(const FullSnapshot&)> emit_setup_changed = [](const FullSnapshot&) {};
  // Settings copy, hotkey, overlay redraw and "setup-changed-event".
  std::function<void(const FullSnapshot&)> apply_settings_to_runtime = [](const FullSnapshot&) {};
  std::function<void(const settings::AppSettings&, const ControllerSnapshot&, bool warming)>
      render_overlay = [](const settings::AppSettings&, const ControllerSnapshot&, bool) {};
  std::function<void(const FullSnapshot&)> refresh_overlay = [](const FullSnapshot&) {};
  // Re-applies the visible overlay's size and position.
  std::function<void()> overlay_geometry_tick = [] {};
  // Whether the overlay's last payload is visible: only then is its geometry re-applied.
  std::function<bool()> overlay_visible = [] { return false; };

  // Usage events (sent only when the user turned analytics on).
  std::function<void(std::string transcription_engine)> dictation_started = [](std::string engine) {
    telemetry::track_dictation_started(engine);
  };
  // dictation_completed or dictation_failed for the snapshot after a dictation; a hotkey
  // dictation is always committed.
  std::function<void(const FullSnapshot&, bool commit)> track_dictation_outcome =
      track_outcome_event;
};

}  // namespace torvel::dictation
