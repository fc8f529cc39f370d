/*
 * Pins how a start moves from checks to a live recording, and what is left behind when it stops on
 * the way. Each test builds a FakeWorld, whose settings, health answers and microphone can be made
 * to fail, calls start_native_dictation and then compares the answer with the stored state, the
 * held recorder and the microphone's counts of starts and releases. The coordinator's state is
 * shared with retries and running pipelines, so several tests change it before or during the
 * start. The common rule is that an opened microphone ends up either held by the coordinator or
 * released.
 */
#include <gtest/gtest.h>

#include "dictation/dictation_start.h"
#include "fake_world.h"

namespace torvel::dictation {
namespace {

using testing::FakeWorld;

TEST(DictationStart, SuccessStoresRecorderTargetAndListening) {
  FakeWorld world;
  auto started = start_native_dictation(world.context);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->state, "Listening");
  EXPECT_FALSE(started->can_start);
  EXPECT_TRUE(started->can_stop);
  ASSERT_TRUE(started->last_debug);
  EXPECT_EQ(started->last_debug->state, "listening");
  EXPECT_EQ(started->last_debug->target.process_name, "gedit");
  EXPECT_EQ(started->last_debug->target.app_type, "other");
  EXPECT_TRUE(world.holds_recorder());
  // Taking the recording empties the coordinator, so the check that it holds a recorder has to
  // come first.
  auto active = take_active_recording(world.coordinator());
  ASSERT_TRUE(active);
  EXPECT_EQ(active->target, world.foreground);
  ASSERT_TRUE(active->started_at);
  EXPECT_TRUE(active->started_at->starts_with("unix-ms:"));
  // The watch of an earlier dictation into the same window ends here, before this one's text
  // could look like a correction of it.
  EXPECT_EQ(world.watches_ended_into, std::vector<platform::WindowHandle>{world.foreground.hwnd});
}

// One way a start can fail. A begun debug record shows that the settings, folder and health checks
// were passed and the start got as far as the microphone.
struct StartRow {
  const char* name;
  std::function<void(FakeWorld&)> arrange;
  std::string state;  // empty: an error is answered
  std::string text;   // lastTranscript.text, or the error
  bool metrics;
  bool debug_begun;
  int microphones_started;
};

TEST(DictationStart, OutcomesTable) {
  // Rows follow the order of the steps. Only unreadable settings answer with an error; the later
  // failures answer with a snapshot that holds the message as its transcript. The folder's own
  // error, "no root", is replaced by a fixed text.
  const std::vector<StartRow> rows = {
      {"settings unreadable", [](FakeWorld& w) { w.settings_error = "settings broken"; }, "",
       "settings broken", false, false, 0},
      {"no data folder", [](FakeWorld& w) { w.data_paths_error = "no root"; }, "Error",
       "Setup required before dictation can start: Unable to resolve Torvel data directory.", true,
       false, 0},
      {"health errors joined by one space",
       [](FakeWorld& w) {
         w.health_errors = {"Model missing.", "VAD missing."};
       },
       "Error", "Setup required before dictation can start: Model missing. VAD missing.", true,
       false, 0},
      {"no input device",
       [](FakeWorld& w) {
         // This row and the next differ only in the message, so its text decides between
         // NoMicrophone, which has no metrics, and Error, which has them.
         w.microphone_error = "Microphone worker failed during startup: No input device found.";
       },
       "NoMicrophone", "Microphone worker failed during startup: No input device found.", false,
       true, 0},
      {"other microphone failure",
       [](FakeWorld& w) { w.microphone_error = "Failed to start microphone worker: busy"; },
       "Error", "Failed to start microphone worker: busy", true, true, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWorld world;
    row.arrange(world);
    auto started = start_native_dictation(world.context);
    if (row.state.empty()) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().message, row.text);
      // An answered error must leave the stored state as it was, so the next start is not blocked.
      EXPECT_EQ(world.stored_state(), "Idle");
    } else {
      ASSERT_TRUE(started);
      EXPECT_EQ(started->state, row.state);
      EXPECT_TRUE(started->can_start);
      ASSERT_TRUE(started->last_transcript);
      EXPECT_EQ(started->last_transcript->text, row.text);
      EXPECT_EQ(started->last_metrics.has_value(), row.metrics);
      if (row.metrics) {
        // Nothing was inserted, so there is no latency to report.
        EXPECT_FALSE(started->last_metrics->stop_to_insert_latency_ms);
        EXPECT_FALSE(started->last_metrics->used_focus_recovery);
        // Both times are "unix-ms:" strings and may fall in the same millisecond, hence less or
        // equal. Comparing them as text works because their digit counts match.
        EXPECT_LE(started->last_metrics->session_started_at,
                  started->last_metrics->session_ended_at);
      }
    }
    EXPECT_FALSE(world.holds_recorder());
    EXPECT_EQ(world.microphone->started, row.microphones_started);
    auto debug = last_debug_snapshot();
    EXPECT_EQ(debug.has_value(), row.debug_begun);
    if (row.debug_begun) {
      // Exactly one entry: the failure is recorded once, with the same text the snapshot shows.
      ASSERT_EQ(debug->errors.size(), 1u);
      EXPECT_EQ(debug->errors[0], row.text);
    }
  }
}

TEST(DictationStart, SecondStartWhileListeningTouchesNothing) {
  FakeWorld world;
  auto first = start_native_dictation(world.context);
  ASSERT_TRUE(first);
  // A second start that ran the checks again would now end in Error, so the Listening answer
  // proves that it returned before them.
  world.health_errors = {"would fail"};
  auto second = start_native_dictation(world.context);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->state, "Listening");
  EXPECT_EQ(world.microphone->started, 1);
  EXPECT_EQ(world.microphone->released, 0);
  EXPECT_TRUE(world.holds_recorder());
}

TEST(DictationStart, StartWhileAPipelineRunsIsRefused) {
  for (auto busy : {processing_controller_state(), detorveling_controller_state()}) {
    SCOPED_TRACE(busy.state);
    FakeWorld world;
    world.set_state(busy);
    auto started = start_native_dictation(world.context);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message,
              "Torvel is still working on a dictation. Try again in a moment.");
    // The refusal must not overwrite the state, which still belongs to the running pipeline.
    EXPECT_EQ(world.stored_state(), busy.state);
    EXPECT_EQ(world.microphone->started, 0);
  }
}

TEST(DictationStart, RetryBeginningWhileTheMicrophoneOpensWinsAndTheMicrophoneStops) {
  FakeWorld world;
  // The original port is copied first, because the replacement calls it; calling through the
  // context instead would recurse without end.
  auto start_microphone = world.context.ports.start_microphone;
  world.context.ports.start_microphone = [&](const std::string& device) {
    // A retry switches to Processing while this start opens the microphone.
    world.set_state(processing_controller_state());
    return start_microphone(device);
  };
  auto started = start_native_dictation(world.context);
  ASSERT_FALSE(started);
  EXPECT_EQ(world.stored_state(), "Processing");
  // The state is looked at again after the microphone has opened. The start finds Processing
  // there, gives up its new session and leaves the retry's state in place.
  EXPECT_EQ(world.microphone->released, 1);
  EXPECT_FALSE(world.holds_recorder());
}

TEST(DictationStart, StartWhileFocusLostReplacesThePendingStateButKeepsItsTarget) {
  FakeWorld world;
  {
    auto state = world.coordinator().lock();
    (*state)->pending_target = world.foreground;
    (*state)->controller = pending_controller_state("Hi.", message_transcript("Hi."), {});
  }
  auto started = start_native_dictation(world.context);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->state, "Listening");
  EXPECT_FALSE(started->pending_text_available);
  // Only the controller state is replaced: the pending text is no longer offered, but the window
  // it was meant for stays stored.
  EXPECT_EQ(world.pending_target(), world.foreground);
}

TEST(DictationStart, AStillHeldRecorderIsReleasedBeforeTheNewOne) {
  FakeWorld world;
  world.hold_recording();
  // Pairs a held recorder with a state that allows a start. Under Listening the start would return
  // early and never reach the release.
  world.set_state(idle_controller_state());
  ASSERT_TRUE(start_native_dictation(world.context));
  // The one release is the old recorder's; the new one stays held.
  EXPECT_EQ(world.microphone->released, 1);
  EXPECT_TRUE(world.holds_recorder());
}

TEST(DictationStart, BrokenLockAfterTheMicrophoneStartedStopsIt) {
  FakeWorld world;
  auto start_microphone = world.context.ports.start_microphone;
  world.context.ports.start_microphone = [&](const std::string& device) {
    auto session = start_microphone(device);
    // Broken only after the session exists, so the start has an open microphone it can no longer
    // store. It has to release it itself, as nobody else could reach it.
    poison_coordinator_for_tests(world.coordinator());
    return session;
  };
  auto started = start_native_dictation(world.context);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Native transcription coordinator lock was poisoned.");
  EXPECT_EQ(world.microphone->released, 1);
}

}  // namespace
}  // namespace torvel::dictation
