/*
 * Connects the dictation controller's ports to plain fields that a test sets and reads. bind()
 * fills context.ports with lambdas that look up the answer fields at the moment of the call and
 * append what they were given to vectors or counters. A set *_error field turns the matching
 * port's answer into a failure with that text. hold_recording(), keep_last_recording() and
 * set_state() skip the ports and put the coordinator straight into a given state. The lambdas keep
 * a raw pointer to the FakeWorld, so it must outlive any use of its ports.
 */
#pragma once

// A fake desktop for the dictation runtime: every service the controller uses, recording what it
// was asked to do. Each test changes the few answers it looks at.

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dictation/debug_record.h"
#include "dictation/dictation_context.h"
#include "fixtures/temp_data_folder.h"

namespace torvel::dictation::testing {

// Shared by pointer between the world and the sessions it hands out, so the counters can still be
// read after a session is gone.
struct FakeMicrophone {
  std::vector<float> samples = std::vector<float>(16000, 0.25f);  // one second at 16 kHz
  std::uint32_t sample_rate = 16000;
  double level = 0.5;
  int started = 0;
  int finished = 0;
  int released = 0;
  bool gave_no_sound = false;  // what the session says after finish()
};

// What is kept of one render_overlay call; the settings passed along with it are dropped.
struct RenderedOverlay {
  std::string state;
  std::string transport;
  bool warming = false;
};

struct FakeWorld {
  ::torvel::testing::TempDataFolder folder;
  // Sounds are switched on whatever the default says. The constructor copies these settings to the
  // runtime once, so a later change reaches that copy only through sync_runtime_settings(), while
  // load_dictation_settings and full_snapshot read this field directly.
  settings::AppSettings settings = [] {
    auto s = settings::default_app_settings();
    s.sounds_enabled = true;
    return s;
  }();
  // While empty, the port succeeds; once set, its calls fail with this text until the test clears
  // it.
  std::optional<std::string> settings_error;
  std::optional<std::string> data_paths_error;
  std::vector<std::string> health_errors;
  std::optional<std::string> microphone_error;
  std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>();
  std::string transcript = "Hello world";
  std::string source = "native-parakeet-v3:/models/parakeet";
  std::optional<std::string> transcription_error;
  // Counts failed calls too, because it is raised before transcription_error is looked at.
  int transcriptions = 0;
  std::vector<std::string> model_loads;  // the model of each load a start asked for
  InsertionTarget foreground{"gedit", "notes.txt - gedit", std::nullopt, 0x2a00007, 4242};
  std::optional<std::string> insert_error;
  // Holds successful insertions only: with insert_error set, the port returns before it records
  // anything.
  std::vector<std::pair<std::string, InsertionTarget>> inserted;
  std::vector<std::string> watched;
  // Grows in step with watched, so the entries at one index come from the same call.
  std::vector<std::string> watched_before_replacements;
  std::vector<platform::WindowHandle> watches_ended_into;
  std::optional<std::string> clipboard_error;
  std::vector<std::string> clipboard;
  std::vector<platform::ClipboardUse> clipboard_uses;
  std::optional<std::string> llm_error;
  std::string llm_text;  // empty: the language model returns its input
  std::vector<std::string> llm_inputs;
  std::vector<history::HistoryEntry> history;
  std::optional<std::string> history_error;
  int prunes = 0;
  std::optional<std::string> full_snapshot_error;
  std::vector<std::string> sounds;
  // Guards sounds alone. The other vectors have no lock, so a test has to let the dictation thread
  // finish before it reads what that thread writes.
  std::mutex sounds_mutex;
  std::vector<std::string> calls;  // mute, restore, pause, resume, reset-hotkey
  std::vector<ControllerSnapshot> controller_events;
  std::vector<std::string> setup_events;  // controller states of the emitted full snapshots
  std::vector<std::string> applied;       // controller states applied to the runtime
  std::vector<RenderedOverlay> overlays;
  std::vector<DictationDebugSnapshot> debug_events;
  std::vector<std::string> started_events;
  std::vector<std::string> outcome_events;
  struct OutcomeEvent {
    std::string state;
    bool commit = false;
  };
  // Filled together with outcome_events; an entry here adds the commit flag of the same call.
  std::vector<OutcomeEvent> command_events;

  // Declared last so that it is destroyed first, while the fields its port lambdas use still
  // exist.
  DictationContext context;

  // The debug record lives outside the context, so it is reset here and again in the destructor to
  // keep one test's record out of the next. The sink holds this object's address.
  FakeWorld() {
    reset_debug_record_for_tests();
    set_debug_event_sink(
        [this](const DictationDebugSnapshot& record) { debug_events.push_back(record); });
    bind(context.ports);
    *context.runtime_settings->lock_recovering() = settings;
  }
  ~FakeWorld() { reset_debug_record_for_tests(); }

  TranscriptionCoordinator& coordinator() { return *context.coordinator; }

  // After a test changed `settings`: the desktop runtime's copy follows.
  void sync_runtime_settings() { *context.runtime_settings->lock_recovering() = settings; }

  // Returns a copy taken under the coordinator's lock, which is let go at the end of the
  // expression; the caller can compare it without holding anything.
  InsertionTarget pending_target() { return (*context.coordinator->lock())->pending_target; }
  std::optional<LastRecording> last_recording() {
    return (*context.coordinator->lock())->last_recording;
  }
  bool holds_recorder() { return (*context.coordinator->lock())->active_recorder.has_value(); }

  std::vector<std::string> overlay_states() const {
    std::vector<std::string> out;
    for (const auto& o : overlays)
      out.push_back(o.state);
    return out;
  }

  void bind(DictationPorts& p) {
    p.load_dictation_settings = [this]() -> Result<transcription::DictationSettings> {
      if (settings_error) return fail(*settings_error);
      return transcription::DictationSettings{settings, "/models/parakeet"};
    };
    p.resolve_data_paths = [this]() -> Result<settings::TorvelDataPaths> {
      if (data_paths_error) return fail(*data_paths_error);
      // The paths are only put together here; neither the Torvel folder nor the files in it are
      // created.
      auto root = folder.path() / "Torvel";
      return settings::TorvelDataPaths{root.string(), (root / "settings.json").string(),
                                       (root / "history.db").string(), (root / "logs").string()};
    };
    p.run_health_check = [this](const std::filesystem::path&, std::string_view, std::string_view) {
      return health_errors;
    };
    // The parameter hides the member of the same name, so the recorded path is the one the caller
    // passed: "/models/parakeet" if its settings came from load_dictation_settings above.
    p.start_speech_model_load = [this](const transcription::DictationSettings& settings) {
      model_loads.push_back(settings.model_path);
    };
    p.transcribe_audio =
        [this](
            const transcription::RecordedAudio&,
            const transcription::DictationSettings&) -> Result<transcription::TranscriptionOutput> {
      ++transcriptions;
      if (transcription_error) return fail(*transcription_error);
      return transcription::TranscriptionOutput{transcript, source};
    };
    p.start_microphone = [this](const std::string&) -> Result<MicrophoneSession> {
      if (microphone_error) return fail(*microphone_error);
      // The session holds this microphone, not the world's field. Changing samples between start
      // and finish changes the recorded audio, but assigning a new object to microphone affects
      // later starts only.
      auto mic = microphone;
      ++mic->started;
      MicrophoneSession session;
      session.level = [mic] { return mic->level; };
      session.finish = [mic] {
        ++mic->finished;
        return transcription::RecordedAudio{mic->samples, mic->sample_rate};
      };
      // Counted apart from finish(), so a recording that was finished but not released shows as
      // finished 1, released 0.
      session.release = [mic] { ++mic->released; };
      session.gave_no_sound = [mic] { return mic->gave_no_sound; };
      return session;
    };
    // A stop on the dictation thread and a start on the test's can play sounds together.
    p.play_sound = [this](std::string_view name) {
      std::lock_guard lock(sounds_mutex);
      sounds.emplace_back(name);
    };
    p.mute_system_audio = [this]() -> Result<void> {
      // Audio, media and hotkey calls share one list so that their relative order can be checked:
      // muting and then pausing gives "mute", "pause".
      calls.push_back("mute");
      return {};
    };
    p.restore_system_audio = [this]() -> Result<void> {
      calls.push_back("restore");
      return {};
    };
    p.pause_media = [this] { calls.push_back("pause"); };
    p.resume_media = [this] { calls.push_back("resume"); };
    p.media_worker_started = [] { return true; };
    p.reset_hotkey_state = [this] { calls.push_back("reset-hotkey"); };
    // Read at each call, so a test can switch windows between the start and the stop of a
    // dictation.
    p.capture_foreground_window = [this] { return foreground; };
    p.insert_text = [this](const std::string& text, InsertionTarget target) -> Result<void> {
      if (insert_error) return fail(*insert_error);
      inserted.emplace_back(text, std::move(target));
      return {};
    };
    p.schedule_post_insertion_watch = [this](std::string text, InsertionTarget,
                                             std::string before_replacements) {
      watched.push_back(std::move(text));
      watched_before_replacements.push_back(std::move(before_replacements));
    };
    p.end_post_insertion_watches_into = [this](const InsertionTarget& target) {
      watches_ended_into.push_back(target.hwnd);
    };
    p.set_clipboard_text = [this](const std::string& text,
                                  platform::ClipboardUse use) -> Result<void> {
      if (clipboard_error) return fail(*clipboard_error);
      clipboard.push_back(text);
      clipboard_uses.push_back(use);
      return {};
    };
    p.run_detorvel_with_fallback =
        [this](std::string_view, std::string_view text,
               const settings::AiPostProcessingSettings& ai) -> Result<LlmCleanup> {
      // Recorded before the error check, so llm_inputs also shows the calls that failed.
      llm_inputs.emplace_back(text);
      if (llm_error) return fail(*llm_error);
      DictationDebugLlmCall call;
      call.provider = ai.provider;
      // With llm_text empty, "Hello world" comes back as "Hello world". An empty answer from the
      // model therefore can't be faked through this field. The single call record carries just the
      // provider.
      return LlmCleanup{llm_text.empty() ? std::string(text) : llm_text, {call}};
    };
    p.record_history_entry = [this](const history::HistoryStore&,
                                    const history::HistoryEntry& entry) -> Result<void> {
      if (history_error) return fail(*history_error);
      history.push_back(entry);
      return {};
    };
    p.prune_history_by_age = [this](const history::HistoryStore&, std::int32_t) -> Result<void> {
      // Only counts the call; the entries in history stay.
      ++prunes;
      return {};
    };
    p.emit_controller_changed = [this](const ControllerSnapshot& s) {
      controller_events.push_back(s);
    };
    // Pairs the controller state it is given with the test's current settings, not with the
    // runtime copy.
    p.full_snapshot = [this](ControllerSnapshot controller, std::size_t) -> Result<FullSnapshot> {
      if (full_snapshot_error) return fail(*full_snapshot_error);
      return FullSnapshot{settings, std::move(controller), {}};
    };
    p.emit_setup_changed = [this](const FullSnapshot& s) {
      setup_events.push_back(s.controller.state);
    };
    p.apply_settings_to_runtime = [this](const FullSnapshot& s) {
      applied.push_back(s.controller.state);
    };
    p.render_overlay = [this](const settings::AppSettings&, const ControllerSnapshot& s,
                              bool warming) {
      overlays.push_back({s.state, s.transport, warming});
    };
    p.dictation_started = [this](std::string engine) { started_events.push_back(engine); };
    p.track_dictation_outcome = [this](const FullSnapshot& s, bool commit) {
      outcome_events.push_back(s.controller.state);
      command_events.push_back({s.controller.state, commit});
    };
  }

  // Puts a recording in the coordinator as a successful start would.
  void hold_recording() {
    // Held to the end of the function, so another thread that takes the lock finds the four fields
    // changed together. The ports aren't called, so microphone->started stays as it was and no
    // sound or mute is recorded.
    auto s = context.coordinator->lock();
    MicrophoneSession session;
    auto mic = microphone;
    session.level = [mic] { return mic->level; };
    session.finish = [mic] {
      ++mic->finished;
      return transcription::RecordedAudio{mic->samples, mic->sample_rate};
    };
    session.release = [mic] { ++mic->released; };
    session.gave_no_sound = [mic] { return mic->gave_no_sound; };
    (*s)->active_recorder = session;
    (*s)->active_started_at = "unix-ms:1000";
    (*s)->active_target = foreground;
    (*s)->controller = listening_controller_state();
  }

  // Sets last_recording alone; an active recorder and the controller state are left as they are.
  void keep_last_recording() {
    auto s = context.coordinator->lock();
    (*s)->last_recording =
        LastRecording{microphone->samples, microphone->sample_rate, "unix-ms:1000", foreground};
  }

  void set_state(ControllerSnapshot snapshot) {
    (void)set_controller_state(*context.coordinator, std::move(snapshot));
  }

  // Asks the coordinator itself, so it also shows a state that was stored without an event being
  // emitted.
  std::string stored_state() { return controller_snapshot(*context.coordinator).state; }
};

}  // namespace torvel::dictation::testing
