/*
 * Runs the dictation controller against a fake world and checks what it leaves behind: the stored
 * state, overlay drawings, sounds, audio calls, events and inserted text. Most tests call the
 * handlers or commands directly, a start followed by a stop, and read the world once the call has
 * returned. The timer test feeds ControllerTimers made-up time points, so it never sleeps. The
 * thread tests run the real loop on its channel and end it before the world it uses goes away.
 * Ports are replaced before the handler or loop that uses them runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "dictation/controller_loop.h"
#include "dictation/dictation_commands.h"
#include "dictation/overlay_state.h"
#include "fake_world.h"

namespace torvel::dictation {
namespace {

using namespace std::chrono_literals;
using testing::FakeWorld;

// Makes the runtime copy of the settings unreadable: the exception leaves the block while the
// result of lock() is still held, so the lock is let go during unwinding. The catch keeps the
// exception inside the helper and the test goes on.
void poison_runtime_settings(FakeWorld& world) {
  try {
    // This local has to stay although nothing reads it: a temporary would be destroyed at the end
    // of the statement, before the throw.
    auto copy = world.context.runtime_settings->lock();
    throw std::runtime_error("poison");
  } catch (const std::runtime_error&) {
  }
}

// Both handlers do their whole work before they return, the stop including the pipeline, so the
// checks need no waiting.
TEST(ControllerLoop, HotkeyDictationFromPressToPaste) {
  FakeWorld world;
  // Without this setting a start in the fake world records "mute" alone.
  world.settings.pause_media_during_dictation = true;
  // The settings exist twice: world.settings plays the file on disk, and the runtime copy is what
  // the key-down goes by for sounds, muting and pausing. Without the sync the copy would keep its
  // earlier values.
  world.sync_runtime_settings();
  handle_activation(world.context);
  EXPECT_EQ(world.stored_state(), "Listening");
  EXPECT_EQ(world.sounds, std::vector<std::string>{"dictation-start.wav"});
  EXPECT_EQ(world.calls, (std::vector<std::string>{"mute", "pause"}));
  EXPECT_EQ(world.started_events, std::vector<std::string>{"parakeet"});

  world.settings.history_retention_days = 7;  // the settings on disk changed meanwhile
  handle_deactivation(world.context);
  EXPECT_EQ(world.stored_state(), "Idle");
  EXPECT_EQ(world.sounds,
            (std::vector<std::string>{"dictation-start.wav", "dictation-stop.wav", "paste.wav"}));
  // Given back in the reverse order of taking: the media resumes before the system audio is
  // restored.
  EXPECT_EQ(world.calls, (std::vector<std::string>{"mute", "pause", "resume", "restore"}));
  // The key-down draws "Listening" at once, the start its stored state, the release
  // "Processing" and the pipeline its outcome.
  EXPECT_EQ(world.overlay_states(),
            (std::vector<std::string>{"Listening", "Listening", "Processing", "Idle"}));
  // The transport tells the two "Listening" drawings apart: the handler's own early one is
  // "native-desktop", the one of the stored state "native-core".
  EXPECT_EQ(world.overlays[0].transport, "native-desktop");
  EXPECT_EQ(world.overlays[1].transport, "native-core");
  EXPECT_EQ(world.overlays[2].transport, "native-desktop");
  EXPECT_EQ(world.inserted.at(0).first, "Hello world.");
  // One event for the whole dictation: the start sends none here, only the outcome does.
  EXPECT_EQ(world.setup_events, std::vector<std::string>{"Idle"});
  EXPECT_EQ(world.outcome_events, std::vector<std::string>{"Idle"});
  // No sync followed the change to 7, so the value can only have reached the runtime copy through
  // the stop, which loads the settings anew.
  EXPECT_EQ((*world.context.runtime_settings->lock())->history_retention_days, 7);
  EXPECT_TRUE(world.last_recording());
  EXPECT_EQ(world.microphone->finished, 1);
}

TEST(ControllerLoop, WhatTheMicrophoneStreamReportedGoesIntoTheDebugRecord) {
  FakeWorld world;
  // The fake's own port is kept and called inside the replacement, so the session behaves as usual
  // apart from its stream errors.
  auto start_microphone = world.context.ports.start_microphone;
  world.context.ports.start_microphone = [&](const std::string& device) {
    auto session = start_microphone(device);
    session->stream_errors = [] {
      return std::vector<std::string>{"The requested device is no longer available."};
    };
    return session;
  };
  handle_activation(world.context);
  handle_deactivation(world.context);
  // The record is read without naming a world, so it has to be taken after this test's own release
  // and before another dictation runs.
  auto debug = *last_debug_snapshot();
  // An ASSERT rather than an EXPECT, because indexing an empty vector below would be undefined.
  ASSERT_FALSE(debug.errors.empty());
  EXPECT_EQ(debug.errors[0], "The requested device is no longer available.");
}

TEST(ControllerLoop, SoundsFollowTheSettingsCopy) {
  FakeWorld quiet;
  // Off in the copy silences the outcome sound too, not just the start and stop sounds: the list
  // stays empty to the end.
  quiet.settings.sounds_enabled = false;
  quiet.sync_runtime_settings();
  handle_activation(quiet.context);
  handle_deactivation(quiet.context);
  EXPECT_TRUE(quiet.sounds.empty());

  // An unreadable copy plays both, and neither mutes nor pauses.
  FakeWorld broken;
  // Off on disk only. The sounds expected below show that the disk value does not decide this
  // while the copy is unreadable.
  broken.settings.sounds_enabled = false;
  poison_runtime_settings(broken);
  handle_activation(broken.context);
  EXPECT_EQ(broken.calls, std::vector<std::string>{});
  handle_deactivation(broken.context);
  // Only the first two sounds are pinned, as the outcome can add one of its own after them.
  EXPECT_EQ(broken.sounds.at(0), "dictation-start.wav");
  EXPECT_EQ(broken.sounds.at(1), "dictation-stop.wav");
}

// A hotkey start mutes before it knows whether it will succeed, so a start that fails has to undo
// that. The resume is sent even though nothing was paused, and the hotkey is reset last.
TEST(ControllerLoop, StartThatDoesNotListenGivesBackAudioAndClearsTheHotkey) {
  // Each row breaks one thing in a fresh world and names the state that must be drawn last.
  struct Row {
    const char* name;
    std::function<void(FakeWorld&)> arrange;
    std::string overlay;
  };
  const std::vector<Row> rows = {
      {"start error", [](FakeWorld& w) { w.settings_error = "settings broken"; }, "Error"},
      {"no microphone", [](FakeWorld& w) { w.microphone_error = "No input device found."; },
       "NoMicrophone"},
      {"setup required", [](FakeWorld& w) { w.health_errors = {"Model missing."}; }, "Error"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWorld world;
    row.arrange(world);
    handle_activation(world.context);
    EXPECT_EQ(world.calls, (std::vector<std::string>{"mute", "resume", "restore", "reset-hotkey"}));
    // The last drawing counts, since "Listening" was already drawn at the key-down and has to be
    // replaced.
    EXPECT_EQ(world.overlay_states().back(), row.overlay);
    EXPECT_TRUE(world.started_events.empty());
  }
}

// The steps of a start, in the order they ran, with every overlay drawing among them.
struct StartSteps {
  // Guards steps: a start may run on a second thread while the test reads the list.
  std::mutex mutex;
  std::vector<std::string> steps;

  void note(std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }
  // Returns a copy made under the lock, so a caller can search it while the start goes on adding
  // steps.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return steps;
  }

  // Wraps each slow service of the start so that it notes its name before it runs.
  void watch(DictationPorts& ports) {
    // The port is copied as it stands now, so a test must put in its own ports before it calls
    // watch. The wrapper holds this, so the StartSteps must outlive every call through the ports.
    // The generic arguments let one wrapper fit ports with different signatures.
    auto noted = [this](std::string name, auto call) {
      return [this, name, call](auto&&... args) {
        note(name);
        return call(std::forward<decltype(args)>(args)...);
      };
    };
    ports.play_sound = noted("sound", ports.play_sound);
    ports.mute_system_audio = noted("mute", ports.mute_system_audio);
    ports.pause_media = noted("pause", ports.pause_media);
    ports.start_local_warmup = noted("warm-up", ports.start_local_warmup);
    ports.load_dictation_settings = noted("settings", ports.load_dictation_settings);
    ports.run_health_check = noted("health", ports.run_health_check);
    ports.capture_foreground_window = noted("window", ports.capture_foreground_window);
    ports.capture_target_context = noted("context", ports.capture_target_context);
    ports.start_microphone = noted("microphone", ports.start_microphone);
    ports.overlay_geometry_tick = noted("geometry", ports.overlay_geometry_tick);
    // Taken out first: if the lambda below called ports.render_overlay, it would call itself
    // without end.
    auto render = ports.render_overlay;
    // Written out by hand because the noted name depends on the snapshot, while noted() knows only
    // a fixed name.
    ports.render_overlay = [this, render](const settings::AppSettings& settings,
                                          const ControllerSnapshot& snapshot, bool warming) {
      note("draw " + snapshot.state);
      render(settings, snapshot, warming);
    };
  }
};

// "Listening" is drawn, and a pill already shown resized to it, before anything slow; the
// start's own steps keep their order after it.
TEST(ControllerLoop, KeyDownDrawsListeningBeforeTheSlowStartSteps) {
  FakeWorld world;
  // This and the next two settings switch on the optional steps; without them "pause" and
  // "warm-up" would be missing from the order below.
  world.settings.pause_media_during_dictation = true;
  world.settings.ai_post_processing.enabled = true;
  world.settings.ai_post_processing.provider = "local";
  // Pausing and warming up come before the "settings" step, so they go by the runtime copy, which
  // therefore has to be up to date.
  world.sync_runtime_settings();
  // Put in before watch, which wraps whatever port it finds. The body can be empty, as only the
  // moment of the call matters here.
  world.context.ports.start_local_warmup = [](const settings::AiPostProcessingSettings&,
                                              std::function<void()>) {};
  StartSteps start;
  start.watch(world.context.ports);
  handle_activation(world.context);
  EXPECT_EQ(start.taken(),
            (std::vector<std::string>{"draw Listening", "geometry", "sound", "mute", "pause",
                                      "warm-up", "settings", "health", "window", "context",
                                      "microphone", "draw Listening"}));
  EXPECT_EQ(world.stored_state(), "Listening");
}

// While a slow step of the start still runs (here a browser that does not answer the address
// read), the pill already shows "Listening" and nothing has been stored yet.
TEST(ControllerLoop, PillShowsWhileTheStartIsStillWaiting) {
  FakeWorld world;
  // Stands for the slow answer: the start stays blocked in the context step until the test sets
  // it.
  std::promise<void> answer;
  // Shared because the port's callable has to be copyable, and a plain std::future can only be
  // moved.
  std::shared_future<void> answered = answer.get_future().share();
  auto capture = world.context.ports.capture_target_context;
  world.context.ports.capture_target_context = [capture, answered](const InsertionTarget& target) {
    answered.wait();
    return capture(target);
  };
  StartSteps start;
  // Called after the port was replaced, so "context" is noted before the wait begins. Seeing that
  // name therefore means the start has reached the blocked step.
  start.watch(world.context.ports);
  // The future of std::async waits in its destructor, so leaving the test while the start is still
  // blocked would hang it. The answer has to be given on a failing path as well.
  auto activation = std::async(std::launch::async, [&] { handle_activation(world.context); });
  auto waiting = [&] {
    auto steps = start.taken();
    return std::find(steps.begin(), steps.end(), "context") != steps.end();
  };
  // Up to 3000 rounds of 10 ms, about 30 seconds, and it ends as soon as the step is seen.
  for (int i = 0; i < 3000 && !waiting(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!waiting()) answer.set_value();  // lets the start end before the test fails
  ASSERT_TRUE(waiting());
  EXPECT_EQ(start.taken().front(), "draw Listening");
  EXPECT_EQ(world.stored_state(), "Idle");
  // The microphone is opened after the context step, so it cannot have been started yet.
  EXPECT_EQ(world.microphone->started, 0);
  answer.set_value();
  // Waits for the start to finish, and passes on an exception it threw, before the world is read
  // again.
  activation.get();
  EXPECT_EQ(world.stored_state(), "Listening");
  EXPECT_EQ(start.taken().back(), "draw Listening");
}

// A dictation still being processed refuses the start: its pill is not replaced by "Listening".
TEST(ControllerLoop, KeyDownWhileProcessingDrawsNoListening) {
  for (const auto& busy : {processing_controller_state(), detorveling_controller_state()}) {
    SCOPED_TRACE(busy.state);
    FakeWorld world;
    world.set_state(busy);
    handle_activation(world.context);
    // Exactly one drawing: the refusal. The "Error" is only drawn, not stored, so the work in
    // progress keeps its state.
    EXPECT_EQ(world.overlay_states(), std::vector<std::string>{"Error"});
    EXPECT_EQ(world.stored_state(), busy.state);
  }
}

// The second key-down finds the recording running and opens no second microphone, yet it reports a
// start again: one microphone start, two started events.
TEST(ControllerLoop, ActivationWhileListeningOnlyRedrawsAndCountsAgain) {
  FakeWorld world;
  handle_activation(world.context);
  handle_activation(world.context);
  EXPECT_EQ(world.microphone->started, 1);
  EXPECT_EQ(world.started_events.size(), 2u);
  EXPECT_EQ(world.stored_state(), "Listening");
}

TEST(ControllerLoop, ReleaseWithNothingRecordingEndsInNoSpeech) {
  FakeWorld world;
  handle_deactivation(world.context);
  auto s = controller_snapshot(world.coordinator());
  EXPECT_EQ(s.state, "NoSpeech");
  EXPECT_EQ(s.last_transcript->text, "No active native recording session.");
  EXPECT_EQ(world.overlay_states().front(), "Processing");
  // The stop sound is played although nothing was recording, and the sound of the "NoSpeech"
  // outcome follows it.
  EXPECT_EQ(world.sounds, (std::vector<std::string>{"dictation-stop.wav", "Notification.wav"}));
}

// A short tap is too short; a recording of a second or more without speech heard nothing; one in
// which the microphone delivered nothing at all says so.
TEST(ControllerLoop, TooShortRecordingsStopBeforeThePipeline) {
  // The message is compared only for "NoSpeech" rows; gave_no_sound is copied to the fake
  // microphone and defaults to false.
  struct Case {
    std::size_t samples;
    float level;
    std::string state;
    std::string message;
    bool gave_no_sound = false;
  };
  // At 48000 samples a second, 4800 samples are 0.1 s and 48000 are 1 s. At level 0.2, 4799
  // samples are refused and 4800 pass. Silence is refused at each length listed, and only the
  // message changes at one second: 47999 is "too short", 48000 is "no speech". The empty recording
  // would be too short by its length, but the microphone's report of no sound wins.
  const Case cases[] = {
      {4799, 0.2f, "NoSpeech", "Captured audio was too short to transcribe."},
      {4800, 0.2f, "Idle", ""},
      {47999, 0.0f, "NoSpeech", "Captured audio was too short to transcribe."},
      {48000, 0.0f, "NoSpeech", "No speech was heard in the recording."},
      {96000, 0.0f, "NoSpeech", "No speech was heard in the recording."},
      {0, 0.0f, "NoSpeech", "The microphone gave no sound.", true},
  };
  for (const auto& [samples, level, state, message, gave_no_sound] : cases) {
    SCOPED_TRACE(samples);
    FakeWorld world;
    world.microphone->gave_no_sound = gave_no_sound;
    world.microphone->samples.assign(samples, level);
    world.microphone->sample_rate = 48000;
    world.hold_recording();
    handle_deactivation(world.context);
    auto s = controller_snapshot(world.coordinator());
    EXPECT_EQ(s.state, state);
    if (state == "NoSpeech") {
      EXPECT_EQ(s.last_transcript->text, message);
      // A recording refused here is neither kept for a retry nor sent to transcription.
      EXPECT_FALSE(world.last_recording());
      EXPECT_EQ(world.transcriptions, 0);
    } else {
      // The shortest accepted recording is kept at its full length.
      EXPECT_EQ(world.last_recording()->samples.size(), 4800u);
    }
  }
}

TEST(ControllerLoop, UnreadableSettingsAtReleaseStoreErrorAndKeepTheRecording) {
  FakeWorld world;
  world.hold_recording();
  // Set once the recording is held, so it is the release that meets the failure and not the start.
  world.settings_error = "settings.json is not valid JSON";
  handle_deactivation(world.context);
  auto s = controller_snapshot(world.coordinator());
  EXPECT_EQ(s.state, "Error");
  EXPECT_EQ(s.last_transcript->text, "settings.json is not valid JSON");
  // A retry is possible because the recording was kept before the settings failed; the next check
  // confirms it is whole, at the 16000 samples the fake holds when a test assigns none.
  EXPECT_TRUE(s.retry_available);
  EXPECT_EQ(world.last_recording()->samples.size(), 16000u);
  EXPECT_EQ(world.sounds.back(), "Notification.wav");
}

TEST(ControllerLoop, FailedFullSnapshotStillTellsThePages) {
  FakeWorld world;
  world.hold_recording();
  world.full_snapshot_error = "history unreadable";
  handle_deactivation(world.context);
  // The setup event needs the full snapshot, so none is sent. The controller's own snapshot goes
  // out instead, and the paste sound shows that the dictation itself was not affected.
  EXPECT_TRUE(world.setup_events.empty());
  ASSERT_FALSE(world.controller_events.empty());
  EXPECT_EQ(world.controller_events.back().state, "Idle");
  EXPECT_EQ(world.sounds.back(), "paste.wav");
}

TEST(ControllerLoop, BrokenCoordinatorShowsATransientError) {
  FakeWorld world;
  world.hold_recording();
  // Done after the recording is held, so only the release finds the coordinator unreadable.
  poison_coordinator_for_tests(world.coordinator());
  handle_deactivation(world.context);
  EXPECT_EQ(world.overlay_states().back(), "Error");
  // The error is shown on the overlay alone; no controller snapshot goes to the pages.
  EXPECT_TRUE(world.controller_events.empty());
}

TEST(ControllerLoop, OutcomeSounds) {
  // Filler values: the sound depends on the state and the flag, not on this text.
  ProcessedTranscript transcript{"t", "p", {}, {}, {}, "x", "id"};
  struct Row {
    ControllerSnapshot snapshot;
    bool transcript_counts;
    std::optional<std::string_view> sound;
  };
  // The two completed rows differ only in transcript_counts: with true the paste sound is played,
  // with false none. Idle has no sound even with true.
  const std::vector<Row> rows = {
      {pending_controller_state("x", transcript, {}), true, "popo-lock.wav"},
      {no_speech_controller_state("x"), true, "Notification.wav"},
      {no_microphone_controller_state("x"), true, "Notification.wav"},
      {error_controller_state("x", std::nullopt), true, "Notification.wav"},
      {completed_controller_state(transcript, {}), true, "paste.wav"},
      {completed_controller_state(transcript, {}), false, std::nullopt},
      {idle_controller_state(), true, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.snapshot.state);
    EXPECT_EQ(outcome_sound(row.snapshot, row.transcript_counts), row.sound);
  }
}

TEST(ControllerLoop, WarmingFlag) {
  struct Row {
    const char* name;
    bool enabled;
    std::string provider;
    std::optional<LlmRuntimeStatus> status;
    bool warming;
  };
  // For "local" the status must name the model in use, which the port below gives as "m":
  // "warming" with "m" is true, with "other" false. For "ollama" an "unloaded" model already
  // counts as warming, while a status that cannot be read does not. For "azure" even a reported
  // "warming" is ignored, and clean-up switched off overrides everything.
  const std::vector<Row> rows = {
      {"clean-up off", false, "local", LlmRuntimeStatus{"warming", "local-helper", "m"}, false},
      {"local warming this model", true, "local", LlmRuntimeStatus{"warming", "local-helper", "m"},
       true},
      {"local warming another model", true, "local",
       LlmRuntimeStatus{"warming", "local-helper", "other"}, false},
      {"ollama unloaded", true, "ollama", LlmRuntimeStatus{"unloaded", "", std::nullopt}, true},
      {"ollama ready", true, "ollama", LlmRuntimeStatus{"ready", "ollama", "gemma3:4b"}, false},
      {"ollama status unreadable", true, "ollama", std::nullopt, false},
      {"elvar warming", true, "elvar", LlmRuntimeStatus{"warming", "elvar", "fast"}, true},
      {"azure never warms", true, "azure", LlmRuntimeStatus{"warming", "azure-openai", "x"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the two ports set below are filled in, so the flag must get by with them and the
    // settings.
    DictationPorts ports;
    ports.llm_runtime_status = [&] { return row.status; };
    ports.local_model_id = [](std::string_view) { return std::string("m"); };
    auto settings = settings::default_app_settings();
    settings.ai_post_processing.enabled = row.enabled;
    settings.ai_post_processing.provider = row.provider;
    EXPECT_EQ(overlay_warming_flag(ports, settings), row.warming);
  }
}

TEST(ControllerLoop, LocalCleanUpIsWarmedAtEveryStart) {
  struct Row {
    bool enabled;
    std::string provider;
    int warmups;
  };
  // "Local" with a capital is in the table on purpose: the provider is matched without regard to
  // case.
  for (const auto& row :
       std::vector<Row>{{true, "Local", 1}, {true, "ollama", 0}, {false, "local", 0}}) {
    SCOPED_TRACE(row.provider);
    FakeWorld world;
    int warmups = 0;
    int refreshes = 0;
    world.context.ports.refresh_after_warmup = [&] { ++refreshes; };
    // Calls the refresh at once, as if the warm-up had ended, so each warm-up must lead to exactly
    // one refresh_after_warmup.
    world.context.ports.start_local_warmup = [&](const settings::AiPostProcessingSettings&,
                                                 std::function<void()> refresh) {
      ++warmups;
      refresh();
    };
    world.settings.ai_post_processing.enabled = row.enabled;
    world.settings.ai_post_processing.provider = row.provider;
    world.sync_runtime_settings();
    handle_activation(world.context);
    EXPECT_EQ(warmups, row.warmups);
    EXPECT_EQ(refreshes, row.warmups);
    // The activation above has left the dictation listening, so this is a start on top of a
    // running one. It still warms again, which doubles the count: 2 for "Local", 0 for the others.
    ASSERT_TRUE(start_dictation_command(world.context));
    EXPECT_EQ(warmups, 2 * row.warmups);
  }
}

TEST(ControllerLoop, PollIsFastOnlyWhileSomethingMoves) {
  FakeWorld world;
  EXPECT_FALSE(poll_controller(world.context));
  world.hold_recording();
  EXPECT_TRUE(poll_controller(world.context));
  // The level comes from the held recording. 0.5 is exact in binary, so comparing with == is
  // sound.
  EXPECT_EQ(world.controller_events.back().signal_level, 0.5);
  world.set_state(pending_controller_state("x", message_transcript("x"), {}));
  EXPECT_TRUE(poll_controller(world.context));
  // One event for each of the three polls: idle, recording and pending.
  EXPECT_EQ(world.controller_events.size(), 3u);
}

// Every state the loop can find is drawn at its poll (a card's display time is judged at each
// drawing), and only a dictation at work or text waiting to be placed keeps the poll fast.
TEST(ControllerLoop, EveryPollRedrawsAndOnlyWorkOrPendingTextPollsFast) {
  ProcessedTranscript transcript{"t", "p", {}, {}, {}, "x", "id"};
  // moving is the poll's return value, which tells the loop to use the fast period.
  struct Row {
    ControllerSnapshot snapshot;
    bool moving;
  };
  const std::vector<Row> rows = {
      {idle_controller_state(), false},
      {completed_controller_state(transcript, {}), false},
      {no_speech_controller_state("Nothing heard."), false},
      {no_microphone_controller_state("No input device found."), false},
      {error_controller_state("x", std::nullopt), false},
      {processing_controller_state(), true},
      {detorveling_controller_state(), true},
      {pending_controller_state("x", transcript, {}), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.snapshot.state);
    FakeWorld world;
    world.set_state(row.snapshot);
    std::vector<std::string> told;
    // Takes the place of the fake's port, which otherwise fills controller_events. That list
    // staying empty below proves that the poll reports by no other way.
    world.context.ports.emit_controller_if_changed = [&](const ControllerSnapshot& s) {
      told.push_back(s.state);
    };
    EXPECT_EQ(poll_controller(world.context), row.moving);
    EXPECT_EQ(world.overlay_states(), std::vector<std::string>{row.snapshot.state});
    // The pages are told through the path that drops a report they already have.
    EXPECT_EQ(told, std::vector<std::string>{row.snapshot.state});
    EXPECT_TRUE(world.controller_events.empty());
  }
}

// What the loop's timers make due when, on a clock of the test's own and the program's timings:
// the poll every rest period at rest and every fast period while something moves or after a
// hotkey message, the idle-model check on its own period whatever happens, and the geometry
// steps only while the pill is visible.
TEST(ControllerTimers, WhatIsDueWhen) {
  using Clock = ControllerTimers::Clock;
  // The figures in the rows follow from these defaults. A poll at 1500 ms that finds nothing sets
  // the next at 3000, so the rest period is 1500 ms; one that finds work sets 1620, so the fast
  // period is 120 ms. A hotkey message at 400 brings the poll to 520 by the same 120. The idle
  // check comes every 30000 ms and a geometry step every 60 ms. Changing a default means changing
  // these rows.
  const ControllerLoopTimings timings;
  // A fixed start instead of the current time, so the results do not depend on when or how fast
  // the test runs.
  const Clock::time_point t0 = Clock::time_point{} + 1h;
  // The steps act on freshly started timers, so a timer a row does not touch keeps its starting
  // value.
  struct Row {
    const char* name;
    std::function<void(ControllerTimers&)> steps;  // what happened since the start, in order
    std::chrono::milliseconds next;                // when the loop wakes next, from the start
    DueSteps due;                                  // what runs then
  };
  const auto at = [t0](std::chrono::milliseconds offset) { return t0 + offset; };
  const std::vector<Row> rows = {
      {"the first poll", [](ControllerTimers&) {}, timings.first_poll, {.poll = true}},
      {"a poll at rest",
       [&](ControllerTimers& t) { t.polled(false, at(1500ms)); },
       3000ms,
       {.poll = true}},
      {"a poll that found work",
       [&](ControllerTimers& t) { t.polled(true, at(1500ms)); },
       1620ms,
       {.poll = true}},
      {"a hotkey message at rest",
       [&](ControllerTimers& t) { t.message_handled(at(400ms)); },
       520ms,
       {.poll = true}},
      {"the rest polls up to the idle check",
       [&](ControllerTimers& t) {
         // Polls at 1500, 3000 and so on up to 28500 ms, 19 in all. The last one sets the next
         // poll at 30000, the very moment of the idle check, so both are due in a single wake-up.
         for (auto polled = 1500ms; polled < 30000ms; polled += 1500ms)
           t.polled(false, at(polled));
       },
       30000ms,
       {.poll = true, .idle_model_check = true}},
      {"the next idle check",
       [&](ControllerTimers& t) {
         // Checked at 30000, so due again at 60000.
         t.idle_models_checked(at(30000ms));
         // Moves the poll out of reach; otherwise it would still be due at its first time and hide
         // the idle check.
         t.poll = Clock::time_point::max();
       },
       60000ms,
       {.idle_model_check = true}},
      {"the pill shown",
       [&](ControllerTimers& t) { t.pill_visible(true, at(100ms)); },
       160ms,
       {.geometry = true}},
      {"a geometry step",
       [&](ControllerTimers& t) {
         // Shown at 100, so the first step is due at 160; taken then, the next is due at 220.
         // Reporting the pill as visible once more leaves it at 220.
         t.pill_visible(true, at(100ms));
         t.geometry_stepped(at(160ms));
         t.pill_visible(true, at(160ms));
       },
       220ms,
       {.geometry = true}},
      {"the pill hidden again",
       [&](ControllerTimers& t) {
         // Hiding the pill drops the step that was due at 160, which leaves the first poll as the
         // next event.
         t.pill_visible(true, at(100ms));
         t.pill_visible(false, at(130ms));
       },
       timings.first_poll,
       {.poll = true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto timers = ControllerTimers::started(timings, t0);
    row.steps(timers);
    EXPECT_EQ(timers.next(), at(row.next));
    // Everything expected is due exactly at the time next() gives, and the line below checks that
    // nothing is due 1 ms earlier. Together they keep the loop from waking for nothing or sleeping
    // past a step.
    EXPECT_EQ(due_steps(timers, at(row.next)), row.due);
    EXPECT_EQ(due_steps(timers, at(row.next) - 1ms), DueSteps{});
  }
}

TEST(ControllerLoop, ThreadRunsMessagesTimersAndEndsWhenTheChannelCloses) {
  FakeWorld world;
  // Atomic because the controller thread counts while the test thread reads.
  std::atomic<int> ticks{0};
  std::atomic<int> unloads{0};
  world.context.ports.overlay_geometry_tick = [&] { ++ticks; };
  world.context.ports.overlay_visible = [] { return true; };
  world.context.ports.unload_idle_models = [&] {
    ++unloads;
    return false;
  };
  // Periods of a few milliseconds, so that every timer fires several times within a short test.
  ControllerLoopContext loop{Channel<HotkeyEvent>{},
                             std::make_shared<std::atomic<bool>>(true),
                             world.context,
                             {.first_poll = 30ms,
                              .rest_poll = 30ms,
                              .fast_poll = 10ms,
                              .idle_model_check = 20ms,
                              .overlay_geometry = 5ms}};
  // A copy of the channel reaches the same queue, so sending and closing here act on the running
  // loop.
  auto events = loop.events;
  auto controller = start_controller_thread(loop);
  ASSERT_TRUE(controller);
  events.send(HotkeyEvent::Activated);
  events.send(HotkeyEvent::Deactivated);
  // Wait for the timers rather than a fixed time: a loaded machine can delay the first ticks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Goes on until there are at least 4 geometry steps and one unload check, or 20 seconds have
  // passed. The checks at the end then say which of them was missing.
  while ((ticks.load() <= 3 || unloads.load() == 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  events.close();
  // The world is read only after the join, when the controller thread can no longer change it.
  ASSERT_TRUE(controller->thread.join());
  EXPECT_EQ(world.stored_state(), "Idle");
  EXPECT_EQ(world.inserted.size(), 1u);
  EXPECT_GT(ticks.load(), 3);
  EXPECT_GT(unloads.load(), 0);
}

TEST(ControllerLoop, GeometryStepsRunOnlyWhileThePillIsShownAndItsShowingWakesTheLoop) {
  FakeWorld world;
  std::atomic<int> ticks{0};
  // The loop asks for the visibility on each turn, so this doubles as a count of its wake-ups.
  std::atomic<int> visibility_checks{0};
  std::atomic<bool> shown{false};
  world.context.ports.overlay_geometry_tick = [&] { ++ticks; };
  world.context.ports.overlay_visible = [&] {
    ++visibility_checks;
    return shown.load();
  };
  // Polls and model checks an hour apart: every wake-up comes from the geometry steps or a wake.
  ControllerLoopContext loop{Channel<HotkeyEvent>{},
                             std::make_shared<std::atomic<bool>>(true),
                             world.context,
                             {.first_poll = 1h,
                              .rest_poll = 1h,
                              .fast_poll = 1h,
                              .idle_model_check = 1h,
                              .overlay_geometry = 5ms}};
  auto events = loop.events;
  auto controller = start_controller_thread(loop);
  ASSERT_TRUE(controller);
  // The condition is evaluated once more after the loop, so one that comes true right at the
  // deadline still counts.
  auto wait_for = [](auto&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  };
  // Makes sure the loop has done its first turn; otherwise the zero steps below would prove
  // nothing.
  ASSERT_TRUE(wait_for([&] { return visibility_checks.load() > 0; }));
  // Hidden: the loop sleeps; many geometry periods pass without a step or a wake-up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // 200 ms hold 40 geometry periods of 5 ms, yet no step ran and the single visibility check shows
  // that the loop did not even wake.
  EXPECT_EQ(ticks.load(), 0);
  EXPECT_EQ(visibility_checks.load(), 1);
  // Shown: the wake-up starts the steps.
  shown.store(true);
  // Has to come after the flag is set: a loop woken earlier could still see the pill hidden and go
  // back to sleep for an hour.
  events.wake();
  EXPECT_TRUE(wait_for([&] { return ticks.load() > 3; }));
  // Hidden again: the steps stop (the loop sees it before its next wait).
  shown.store(false);
  // A step may still be under way when the pill is hidden, so the count is compared over 100 ms
  // stretches until two readings agree. Steps still running every 5 ms would add about 20 in each.
  int steps = ticks.load();
  EXPECT_TRUE(wait_for([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int now = ticks.load();
    const bool same = now == steps;
    steps = now;
    return same;
  }));
  // From the settled count, another 40 periods must pass without a step.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ticks.load(), steps);
  // Ends the loop by its flag rather than by closing the channel. The wake that follows is needed,
  // because a loop asleep for up to an hour would not notice the flag.
  controller->running->store(false);
  events.wake();
  ASSERT_TRUE(controller->thread.join());
}

TEST(ControllerLoop, QuitEndsTheThreadAtOnceRatherThanAtItsNextPoll) {
  FakeWorld world;
  ControllerLoopContext loop{Channel<HotkeyEvent>{}, std::make_shared<std::atomic<bool>>(true),
                             world.context, ControllerLoopTimings{1h, 1h, 1h, 1h, 1h}};
  auto controller = start_controller_thread(loop);
  ASSERT_TRUE(controller);
  // Gives the thread time to enter its long wait, which is the case the test is about.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Runs on another thread so that the test can put a limit on how long quitting takes.
  auto quit = std::async(std::launch::async, [&] {
    shut_down_controller(
        *controller, [] {}, world.context.ports);
  });
  // Not an hour: a generous limit for a loaded machine.
  EXPECT_EQ(quit.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The task uses the controller and the world by reference, so it must be over before they are
  // destroyed.
  quit.wait();
}

TEST(ControllerLoop, QuitStopsThreadsBeforeGivingAudioBack) {
  FakeWorld world;
  std::vector<std::string> order;
  // Needed because "tick" is noted on the controller thread while the other notes can come from
  // the thread that shuts down.
  std::mutex order_mutex;
  auto note = [&](std::string what) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(what));
  };
  world.context.ports.restore_system_audio = [&]() -> Result<void> {
    note("restore");
    return {};
  };
  world.context.ports.overlay_geometry_tick = [&] { note("tick"); };
  world.context.ports.overlay_visible = [] { return true; };
  world.context.ports.stop_post_insertion_watches = [&] { note("watches stopped"); };
  ControllerLoopContext loop;
  loop.dictation = world.context;
  auto controller = start_controller_thread(loop);
  ASSERT_TRUE(controller);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  shut_down_controller(
      *controller, [&] { note("hook stopped"); }, world.context.ports);
  std::lock_guard lock(order_mutex);
  // At least one tick and the three shutdown steps. With the default 60 ms between geometry steps,
  // the 100 ms above leave time for one.
  ASSERT_GE(order.size(), 4u);
  // These three being the very last entries also shows that no tick came after them, so the loop
  // had stopped by the time the audio was given back.
  EXPECT_EQ(order[order.size() - 3], "watches stopped");
  EXPECT_EQ(order[order.size() - 2], "hook stopped");
  EXPECT_EQ(order.back(), "restore");
}

// --- dictation commands ---

TEST(DictationCommands, StartAndCommittedStop) {
  FakeWorld world;
  auto started = start_dictation_command(world.context);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->controller.state, "Listening");
  // Media pausing is not switched on here, so the start only mutes.
  EXPECT_EQ(world.calls, std::vector<std::string>{"mute"});
  EXPECT_EQ(world.started_events.size(), 1u);

  auto stopped = stop_dictation_command(world.context, true);
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(stopped->controller.state, "Idle");
  EXPECT_EQ(world.sounds,
            (std::vector<std::string>{"dictation-start.wav", "dictation-stop.wav", "paste.wav"}));
  // A single event for the start and stop together: it belongs to the stop and carries whether the
  // text was committed.
  ASSERT_EQ(world.command_events.size(), 1u);
  EXPECT_EQ(world.command_events[0].state, "Idle");
  EXPECT_TRUE(world.command_events[0].commit);
  EXPECT_EQ(world.applied, (std::vector<std::string>{"Listening", "Idle"}));
}

// Differs from the hotkey start, which mutes first and gives the audio back on failure: the
// command leaves the audio alone when there is no microphone. It also reports the start, which the
// failing hotkey start does not.
TEST(DictationCommands, StartThatEndsInNoMicrophoneMutesNothingButCounts) {
  FakeWorld world;
  world.microphone_error = "No input device found.";
  auto started = start_dictation_command(world.context);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->controller.state, "NoMicrophone");
  EXPECT_TRUE(world.calls.empty());
  EXPECT_EQ(world.started_events.size(), 1u);
}

TEST(DictationCommands, StartWhileProcessingIsRefused) {
  FakeWorld world;
  world.set_state(processing_controller_state());
  auto started = start_dictation_command(world.context);
  // The refusal comes back as an error result, and the stored state stays as it was.
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, kStillWorking);
  EXPECT_EQ(world.stored_state(), "Processing");
}

TEST(DictationCommands, StopOutcomesTable) {
  struct Row {
    const char* name;
    bool hold;
    bool commit;
    std::string state;
    std::string last_sound;
  };
  // A discarded recording ends in "Idle" without an outcome sound, so the stop sound remains the
  // last one. The same state after a commit ends with the paste sound.
  const std::vector<Row> rows = {
      {"nothing recording", false, true, "NoSpeech", "Notification.wav"},
      {"discarded", true, false, "Idle", "dictation-stop.wav"},
      {"committed", true, true, "Idle", "paste.wav"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWorld world;
    world.keep_last_recording();
    // Half the length of the kept 16000-sample recording, so the size alone tells below which of
    // the two is stored.
    world.microphone->samples.assign(8000, 0.3f);
    if (row.hold) world.hold_recording();
    auto stopped = stop_dictation_command(world.context, row.commit);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->controller.state, row.state);
    EXPECT_EQ(world.sounds.back(), row.last_sound);
    ASSERT_EQ(world.command_events.size(), 1u);
    EXPECT_EQ(world.command_events[0].state, row.state);
    EXPECT_EQ(world.command_events[0].commit, row.commit);
    // Only a committed stop that reaches the pipeline replaces the kept recording.
    EXPECT_EQ(world.last_recording()->samples.size(), row.commit && row.hold ? 8000u : 16000u);
    // The same in all rows: a stop gives the audio back even when no recording was held.
    EXPECT_EQ(world.calls, (std::vector<std::string>{"resume", "restore"}));
  }
}

TEST(DictationCommands, CommittedStopWithUnreadableSettingsAnswersTheErrorButStoresIt) {
  FakeWorld world;
  world.hold_recording();
  world.settings_error = "settings.json is not valid JSON";
  auto stopped = stop_dictation_command(world.context, true);
  // The caller gets the message as a failed result, while the stored state and the pages get
  // "Error", so both sides learn of the failure.
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "settings.json is not valid JSON");
  EXPECT_EQ(world.stored_state(), "Error");
  EXPECT_TRUE(world.last_recording());
  EXPECT_EQ(world.controller_events.back().state, "Error");
}

TEST(DictationCommands, StopWithoutMediaWorkerSendsNoResume) {
  FakeWorld world;
  // Without a media worker nothing can have been paused through it, so the resume is left out; the
  // system audio is restored all the same.
  world.context.ports.media_worker_started = [] { return false; };
  ASSERT_TRUE(stop_dictation_command(world.context, false));
  EXPECT_EQ(world.calls, std::vector<std::string>{"restore"});
}

// start, a committed stop whose pipeline is still at work, then a second stop and a new start:
// the second stop changes nothing and the start is refused, so no recording runs unseen and the
// state the pipeline leaves behind is the truth. The same by the page's commands and by the hotkey.
TEST(DictationCommands, ASecondStopWhileTheFirstIsProcessedChangesNothing) {
  for (const bool by_hotkey : {false, true}) {
    SCOPED_TRACE(by_hotkey ? "hotkey" : "commands");
    FakeWorld world;
    // entered tells the test that the pipeline has reached transcription, and release lets it go
    // on. The first stop is thus held in the middle of its work without any sleeping.
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    auto transcribe = world.context.ports.transcribe_audio;
    world.context.ports.transcribe_audio = [&entered, released, transcribe](
                                               const transcription::RecordedAudio& audio,
                                               const transcription::DictationSettings& settings) {
      // A promise can be set only once, so a second transcription would throw here instead of
      // passing unseen.
      entered.set_value();
      released.wait();
      return transcribe(audio, settings);
    };
    auto start = [&] {
      if (by_hotkey) {
        handle_activation(world.context);
        return;
      }
      (void)start_dictation_command(world.context);
    };
    auto stop = [&] {
      if (by_hotkey) {
        handle_deactivation(world.context);
        return;
      }
      (void)stop_dictation_command(world.context, true);
    };

    start();
    ASSERT_EQ(world.stored_state(), "Listening");
    // On its own thread, because this stop does not return until the test releases the
    // transcription.
    std::thread first(stop);
    entered.get_future().wait();
    ASSERT_EQ(world.stored_state(), "Processing");

    if (by_hotkey) {
      stop();
    } else {
      // The command has a result to check: the second stop succeeds and answers with the state of
      // the work in progress. The hotkey handler returns nothing, so only the stored state is
      // checked for it.
      auto second = stop_dictation_command(world.context, true);
      ASSERT_TRUE(second) << second.error().message;
      EXPECT_EQ(second->controller.state, "Processing");
    }
    EXPECT_EQ(world.stored_state(), "Processing");
    start();
    // Still the one start from the beginning: the new start was refused before it reached the
    // microphone.
    EXPECT_EQ(world.microphone->started, 1);
    EXPECT_FALSE(world.holds_recorder());

    release.set_value();
    first.join();
    EXPECT_EQ(world.stored_state(), "Idle");
    EXPECT_FALSE(world.holds_recorder());
    // Two stops, but one transcription and one insertion, so the text is not pasted twice.
    EXPECT_EQ(world.transcriptions, 1);
    EXPECT_EQ(world.inserted.size(), 1u);
  }
}

}  // namespace
}  // namespace torvel::dictation
