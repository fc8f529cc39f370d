/*
 * Pins what the state builders, the coordinator and the debug record report about a dictation.
 * Builder tests compare finished snapshots; coordinator tests change the shared state under its
 * lock, then read it back through controller_snapshot or take_active_recording. Debug tests begin
 * a session, add to it and look at the stored record or at the events given to a sink. The two
 * halves meet in the idle snapshot, which carries the debug record, so the fixture resets that
 * record around each test. Both locks are also broken on purpose to fix what callers see then.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictation/controller_state.h"
#include "dictation/debug_record.h"
#include "dictation/transcription_coordinator.h"
#include "history/entry_identity.h"

namespace torvel::dictation {
namespace {

class ControllerStateTest : public ::testing::Test {
 protected:
  // The debug record is not owned by any coordinator, so a session begun in one test would still
  // be there in the next. Tests that expect no record at first depend on this reset.
  void SetUp() override { reset_debug_record_for_tests(); }
  void TearDown() override { reset_debug_record_for_tests(); }
};

// Expected values for one builder. The pending column stands for four flags and the pending text
// together; transcript and metrics say only whether the value is present, not what it holds.
struct StateRow {
  const char* name;
  ControllerSnapshot snapshot;
  std::string state;
  bool can_start;
  bool can_stop;
  bool pending;
  bool transcript;
  bool metrics;
};

TEST_F(ControllerStateTest, EveryBuilderSetsItsRowOfTheStateTable) {
  ProcessedTranscript transcript{"unix-ms:5",  "gedit",  std::nullopt, std::nullopt,
                                 std::nullopt, "Hello.", "h1"};
  DictationMetrics metrics{12.5, false, "unix-ms:1", "unix-ms:5"};
  // A completed dictation reads "Idle" like the plain idle state and differs only by its
  // transcript and metrics. Pending text reads "FocusLost" yet still allows a start, while
  // Processing and Detorveling allow neither start nor stop.
  const std::vector<StateRow> rows = {
      {"idle", idle_controller_state(), "Idle", true, false, false, false, false},
      {"listening", listening_controller_state(), "Listening", false, true, false, false, false},
      {"processing", processing_controller_state(), "Processing", false, false, false, false,
       false},
      {"detorveling", detorveling_controller_state(), "Detorveling", false, false, false, false,
       false},
      {"no speech", no_speech_controller_state("x"), "NoSpeech", true, false, false, true, false},
      {"no microphone", no_microphone_controller_state("x"), "NoMicrophone", true, false, false,
       true, false},
      {"error", error_controller_state("x", metrics), "Error", true, false, false, true, true},
      {"completed", completed_controller_state(transcript, metrics), "Idle", true, false, false,
       true, true},
      {"pending", pending_controller_state("Hello.", transcript, metrics), "FocusLost", true, false,
       true, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto& s = row.snapshot;
    EXPECT_EQ(s.transport, "native-core");
    EXPECT_EQ(s.state, row.state);
    EXPECT_EQ(s.can_start, row.can_start);
    EXPECT_EQ(s.can_stop, row.can_stop);
    // The four pending flags always move together.
    EXPECT_EQ(s.pending_text_available, row.pending);
    EXPECT_EQ(s.can_insert_pending, row.pending);
    EXPECT_EQ(s.can_copy_pending, row.pending);
    EXPECT_EQ(s.can_discard_pending, row.pending);
    // The text must be empty exactly when the flags are off, which is why the pending row needs a
    // text that is not empty.
    EXPECT_EQ(s.pending_final_text.empty(), !row.pending);
    EXPECT_EQ(s.last_transcript.has_value(), row.transcript);
    EXPECT_EQ(s.last_metrics.has_value(), row.metrics);
    // Builders leave these two unset, even for Listening; controller_snapshot fills them from the
    // coordinator's recorder and kept recording.
    EXPECT_FALSE(s.signal_level.has_value());
    EXPECT_FALSE(s.retry_available);
  }
}

TEST_F(ControllerStateTest, MessageTranscriptCarriesTheHistoryIdOfItsTimeAndMessage) {
  auto s = no_speech_controller_state(kNoActiveRecording);
  ASSERT_TRUE(s.last_transcript);
  const auto& t = *s.last_transcript;
  EXPECT_EQ(t.process_name, "native-core");
  EXPECT_EQ(t.text, "No active native recording session.");
  EXPECT_FALSE(t.window_title || t.browser_url || t.browser_host);
  // The timestamp comes from the clock and can't be predicted, so the expected id is computed from
  // the transcript's own time and text.
  EXPECT_EQ(t.id, history::history_entry_id(t.timestamp_utc, "native-core", t.text));
}

TEST_F(ControllerStateTest, DisplayOnlyStateIsNeverACoreState) {
  // The given name is used as it stands and does not decide the flags: "Processing" here can be
  // stopped, while processing_controller_state cannot. The transport tells the two apart.
  auto s = display_only_controller_state("Processing");
  EXPECT_EQ(s.transport, "native-desktop");
  EXPECT_EQ(s.state, "Processing");
  EXPECT_FALSE(s.can_start);
  EXPECT_TRUE(s.can_stop);
  EXPECT_FALSE(s.pending_text_available);
}

TEST_F(ControllerStateTest, IdleStateCarriesTheCurrentDebugRecord) {
  // The builder reads the record when it is called, so the same call gives no record here and a
  // listening one after the session has begun.
  EXPECT_FALSE(idle_controller_state().last_debug);
  begin_debug_session(settings::default_app_settings(), "/m", {});
  auto s = idle_controller_state();
  ASSERT_TRUE(s.last_debug);
  EXPECT_EQ(s.last_debug->state, "listening");
}

TEST_F(ControllerStateTest, CoordinatorReaderFillsTheLiveFields) {
  auto coordinator = make_transcription_coordinator();
  EXPECT_EQ(controller_snapshot(*coordinator).state, "Idle");
  {
    // The inner scope frees the lock before controller_snapshot, which needs the same lock, is
    // called.
    auto state = coordinator->lock();
    MicrophoneSession session;
    // The level is a function and not a stored number, so a snapshot shows the level at the moment
    // it is read.
    session.level = [] { return 0.75; };
    (*state)->active_recorder = session;
    (*state)->controller = listening_controller_state();
  }
  auto listening = controller_snapshot(*coordinator);
  EXPECT_EQ(listening.signal_level, 0.75);
  EXPECT_FALSE(listening.retry_available);

  // Listening without a recorder: no level.
  (void)take_active_recording(*coordinator);
  // Taking the recording leaves the state at Listening but removes the recorder, so the state
  // alone is not enough to report a level.
  EXPECT_FALSE(controller_snapshot(*coordinator).signal_level);

  // Any state once a recording is kept offers the retry; other states keep no level.
  {
    auto state = coordinator->lock();
    (*state)->last_recording = LastRecording{{0.1f}, 16000, std::nullopt, {}};
    (*state)->controller = idle_controller_state();
  }
  auto idle = controller_snapshot(*coordinator);
  EXPECT_TRUE(idle.retry_available);
  EXPECT_FALSE(idle.signal_level);
}

TEST_F(ControllerStateTest, BrokenCoordinatorLockReadsIdleAndRefusesChanges) {
  auto coordinator = make_transcription_coordinator();
  (void)set_controller_state(*coordinator, processing_controller_state());
  // Processing was stored first so that the "Idle" read below can only be the fallback for a
  // broken lock, not the stored state.
  poison_coordinator_for_tests(*coordinator);
  EXPECT_EQ(controller_snapshot(*coordinator).state, "Idle");
  auto set = set_controller_state(*coordinator, idle_controller_state());
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "Native transcription coordinator lock was poisoned.");
  // Unlike set_controller_state, this answers a broken lock with an empty result and no error
  // text, the same as when nothing is being recorded.
  EXPECT_FALSE(take_active_recording(*coordinator));
}

TEST_F(ControllerStateTest, TakeActiveRecordingEmptiesTheActiveFieldsOnly) {
  auto coordinator = make_transcription_coordinator();
  {
    auto state = coordinator->lock();
    (*state)->active_recorder = MicrophoneSession{};
    (*state)->active_started_at = "unix-ms:7";
    (*state)->active_target = InsertionTarget{"app", std::nullopt, std::nullopt, 9, 10};
    (*state)->controller = listening_controller_state();
  }
  auto taken = take_active_recording(*coordinator);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->recorder);
  EXPECT_EQ(taken->started_at, "unix-ms:7");
  EXPECT_EQ(taken->target.hwnd, 9u);
  auto state = coordinator->lock();
  EXPECT_FALSE((*state)->active_recorder);
  EXPECT_FALSE((*state)->active_started_at);
  EXPECT_TRUE(is_empty_target((*state)->active_target));
  // The controller state is left alone, so whoever takes the recording has to store the next state
  // as well.
  EXPECT_EQ((*state)->controller.state, "Listening");
}

// --- debug record ---

TEST_F(ControllerStateTest, DebugUpdatesBeforeAnyDictationChangeNothing) {
  int events = 0;
  // The sink captures a local by reference, so it must not be called once the test body has
  // returned.
  set_debug_event_sink([&](const DictationDebugSnapshot&) { ++events; });
  record_debug_error("x");
  set_debug_session_status("processing");
  EXPECT_FALSE(last_debug_snapshot());
  EXPECT_EQ(events, 0);
}

TEST_F(ControllerStateTest, DebugRecordWithoutSinkStillChanges) {
  begin_debug_session(settings::default_app_settings(), "/m", {});
  record_no_speech_debug_error();
  auto record = last_debug_snapshot();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->errors, std::vector<std::string>{"No speech was recognised."});
}

TEST_F(ControllerStateTest, DebugRecordIdAndStartShareTheMilliseconds) {
  auto settings = settings::default_app_settings();
  settings.transcription_engine = "whisper";
  settings.language = "de";
  begin_debug_session(settings, "/models/x.bin",
                      {"gedit", std::nullopt, std::nullopt, std::nullopt, "other"});
  auto record = *last_debug_snapshot();
  ASSERT_TRUE(record.started_at.starts_with("unix-ms:"));
  // The prefix "unix-ms:" has 8 characters, so a start of "unix-ms:1234" gives the id
  // "debug-1234". The assertion above also keeps substr from throwing on a shorter string.
  EXPECT_EQ(record.id, "debug-" + record.started_at.substr(8));
  EXPECT_EQ(record.state, "listening");
  EXPECT_EQ(record.transcription_engine, "whisper");
  EXPECT_EQ(record.language, "de");
  EXPECT_EQ(record.transcription_model_path, "/models/x.bin");
  EXPECT_FALSE(record.completed_at);
}

TEST_F(ControllerStateTest, RuleStageReplacesAndLaterBeginReplacesAll) {
  std::vector<DictationDebugSnapshot> events;
  set_debug_event_sink([&](const DictationDebugSnapshot& r) { events.push_back(r); });
  begin_debug_session(settings::default_app_settings(), "/m", {});
  record_rule_stage("a", "b", std::nullopt, {{"dictionary", "d1", "a", "b"}},
                    {{"rule", "r1", "a", "b"}});
  // The second call passes an empty dictionary list and one rule. Were the lists appended, d1 and
  // r1 would still be present below.
  record_rule_stage("a", "c", std::nullopt, {}, {{"rule", "r2", "a", "c"}});
  auto record = *last_debug_snapshot();
  EXPECT_TRUE(record.dictionary_replacements.empty());
  ASSERT_EQ(record.text_transforms.size(), 1u);
  EXPECT_EQ(record.text_transforms[0].label, "r2");
  EXPECT_EQ(record.final_text, "c");
  complete_debug_session("done");
  record = *last_debug_snapshot();
  EXPECT_EQ(record.state, "completed");
  EXPECT_TRUE(record.completed_at);
  // Every change went out whole, in order.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events.back(), record);

  begin_debug_session(settings::default_app_settings(), "/n", {});
  record = *last_debug_snapshot();
  EXPECT_EQ(record.transcription_model_path, "/n");
  EXPECT_FALSE(record.final_text);
  EXPECT_TRUE(record.text_transforms.empty());
}

TEST_F(ControllerStateTest, BrokenDebugLockIsLoggedAndSkipped) {
  begin_debug_session(settings::default_app_settings(), "/m", {});
  poison_debug_record_for_tests();
  record_debug_error("x");
  // A session was begun, so the missing record comes from the broken lock. The idle snapshot must
  // still be built, just without debug data.
  EXPECT_FALSE(last_debug_snapshot());
  EXPECT_FALSE(idle_controller_state().last_debug);
}

}  // namespace
}  // namespace torvel::dictation
