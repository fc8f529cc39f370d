/*
 * These tests run the pending-text commands and the retry against a FakeWorld, which stands in for
 * windows, clipboard, sounds, engine and history, records what they were asked to do and can be
 * told to fail. A test first puts a state into the shared coordinator, then runs a command through
 * world.context and compares both the answer and the stored state. Insert, copy and discard take
 * the waiting text to Idle; a failed insert or copy leaves it in FocusLost with the text still
 * there. A retry goes the other way: it runs the kept recording again and leaves the new text
 * pending instead of pasting it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "dictation/pending_text.h"
#include "dictation/retry.h"
#include "fake_world.h"

namespace torvel::dictation {
namespace {

using testing::FakeWorld;

void make_pending(FakeWorld& world, std::string text = "  Hello world. ",
                  std::optional<InsertionTarget> target = std::nullopt) {
  // The guard lives until the helper returns, so target and controller change under one lock, and
  // the lock is free again before the test runs its command.
  auto state = world.coordinator().lock();
  (*state)->pending_target = target.value_or(world.foreground);
  (*state)->controller =
      pending_controller_state(std::move(text), message_transcript("x"), DictationMetrics{});
}

TEST(PendingText, InsertPastesTheUntrimmedTextIntoItsWindowAndEndsIdle) {
  FakeWorld world;
  make_pending(world);
  auto answer = insert_pending(world.context);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->controller.state, "Idle");
  EXPECT_FALSE(answer->controller.last_transcript);
  ASSERT_EQ(world.inserted.size(), 1u);
  EXPECT_EQ(world.inserted[0].first, "  Hello world. ");
  EXPECT_EQ(world.inserted[0].second, world.foreground);
  // The watch must get exactly what was pasted, outer spaces included, as it compares against the
  // text in the window.
  EXPECT_EQ(world.watched, std::vector<std::string>{"  Hello world. "});
  EXPECT_EQ(world.sounds, std::vector<std::string>{"paste.wav"});
  EXPECT_EQ(world.applied, std::vector<std::string>{"Idle"});
  // The target goes together with the text, so a later insert can't reuse the old window.
  EXPECT_TRUE(is_empty_target(world.pending_target()));
}

TEST(PendingText, InsertFailureKeepsEverythingPending) {
  FakeWorld world;
  make_pending(world);
  world.insert_error = "The window you dictated into has closed. Copy the text or dismiss it.";
  auto answer = insert_pending(world.context);
  ASSERT_FALSE(answer);
  // Insert hands the port's message back unchanged, whereas copy puts its own words in front.
  EXPECT_EQ(answer.error().message, *world.insert_error);
  EXPECT_EQ(world.stored_state(), "FocusLost");
  // Text and window both survive, so the same command can simply be given again.
  EXPECT_EQ(world.pending_target(), world.foreground);
  EXPECT_TRUE(world.sounds.empty());
  EXPECT_TRUE(world.applied.empty());
}

TEST(PendingText, InsertWithoutATargetWindowRefusesInsteadOfPastingElsewhere) {
  FakeWorld world;
  // Only nullopt falls back to world.foreground in make_pending. An explicit empty target passes
  // through value_or and is stored as it is.
  make_pending(world, "Hello.", InsertionTarget{});
  auto answer = insert_pending(world.context);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, kNoPendingTarget);
  EXPECT_TRUE(world.inserted.empty());
  EXPECT_EQ(world.stored_state(), "FocusLost");
}

struct EmptyRow {
  const char* name;
  std::function<Result<FullSnapshot>(DictationContext&)> command;
  std::string state_after;
};

// Having nothing to act on counts as success for all three commands. Insert and copy leave the
// Error state they found, while discard still moves it to Idle.
TEST(PendingText, NothingPendingLeavesTheStateAndPlaysNothing) {
  const std::vector<EmptyRow> rows = {
      {"insert", insert_pending, "Error"},
      {"copy", copy_pending_to_clipboard, "Error"},
      {"discard", discard_pending, "Idle"},
  };
  for (const auto& row : rows) {
    // Text of nothing but white space counts as no text, although real text is pasted with its
    // outer spaces kept.
    for (const std::string pending : {"", " \t\n"}) {
      SCOPED_TRACE(std::string(row.name) + " '" + pending + "'");
      FakeWorld world;
      if (pending.empty()) {
        world.set_state(error_controller_state("boom", std::nullopt));
      } else {
        // The order matters: make_pending supplies the target, set_state then brings in Error, and
        // the blank text is written last so that it stands whatever set_state put in that field.
        make_pending(world, pending);
        world.set_state(error_controller_state("boom", std::nullopt));
        // The guard ends with this block, which frees the lock before the command runs.
        auto state = world.coordinator().lock();
        (*state)->controller.pending_final_text = pending;
      }
      auto answer = row.command(world.context);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->controller.state, row.state_after);
      EXPECT_EQ(world.stored_state(), row.state_after);
      EXPECT_TRUE(world.inserted.empty());
      EXPECT_TRUE(world.clipboard.empty());
      EXPECT_TRUE(world.sounds.empty());
      // The state is applied once even where it did not change.
      EXPECT_EQ(world.applied, std::vector<std::string>{row.state_after});
    }
  }
}

TEST(PendingText, CopyPutsTheUntrimmedTextOnTheClipboardSilently) {
  FakeWorld world;
  make_pending(world);
  auto answer = copy_pending_to_clipboard(world.context);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->controller.state, "Idle");
  EXPECT_EQ(world.clipboard, std::vector<std::string>{"  Hello world. "});
  EXPECT_EQ(world.clipboard_uses, std::vector{platform::ClipboardUse::Copy});
  EXPECT_TRUE(world.sounds.empty());
  EXPECT_TRUE(is_empty_target(world.pending_target()));
}

TEST(PendingText, CopyFailureKeepsThePendingText) {
  FakeWorld world;
  make_pending(world);
  world.clipboard_error = "no owner window";
  auto answer = copy_pending_to_clipboard(world.context);
  ASSERT_FALSE(answer);
  // The prefix names the step that failed; the port's own message follows it.
  EXPECT_EQ(answer.error().message, "Failed to copy pending text: no owner window");
  EXPECT_EQ(world.stored_state(), "FocusLost");
}

// Settling the pending text must not use up the kept recording: after insert, copy or discard the
// answer still offers a retry.
TEST(PendingText, EveryActionKeepsTheRetryAndBrokenLocksAreReported) {
  for (auto command : {insert_pending, copy_pending_to_clipboard, discard_pending}) {
    FakeWorld world;
    world.keep_last_recording();
    make_pending(world);
    auto answer = command(world.context);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->controller.retry_available);

    FakeWorld broken;
    make_pending(broken);
    // Poisoning has to come after make_pending, which takes the same lock and dereferences the
    // result without a check.
    poison_coordinator_for_tests(broken.coordinator());
    auto refused = discard_pending(broken.context);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Native transcription coordinator lock was poisoned.");
  }
}

// The state is stored before the full snapshot is built, so an error from this step does not mean
// that the discard was undone.
TEST(PendingText, FullSnapshotFailureIsTheAnswerAfterIdleIsSet) {
  FakeWorld world;
  make_pending(world);
  world.full_snapshot_error = "history unreadable";
  auto answer = discard_pending(world.context);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "history unreadable");
  EXPECT_EQ(world.stored_state(), "Idle");
}

// --- retry ---

TEST(Retry, RefusalsLeaveTheCoordinatorAlone) {
  // state_after is the state that arrange left behind, because a refusal must not move it. The
  // first row arranges nothing and so shows the state of a new world.
  struct Row {
    const char* name;
    std::function<void(FakeWorld&)> arrange;
    std::string error;
    std::string state_after;
  };
  const std::vector<Row> rows = {
      {"nothing kept", [](FakeWorld&) {}, "There's no recent dictation to retry.", "Idle"},
      {"listening",
       [](FakeWorld& w) {
         w.keep_last_recording();
         w.set_state(listening_controller_state());
       },
       "Torvel is still working on a dictation. Try again in a moment.", "Listening"},
      {"processing",
       [](FakeWorld& w) {
         w.keep_last_recording();
         w.set_state(processing_controller_state());
       },
       "Torvel is still working on a dictation. Try again in a moment.", "Processing"},
      {"detorveling",
       [](FakeWorld& w) {
         w.keep_last_recording();
         w.set_state(detorveling_controller_state());
       },
       "Torvel is still working on a dictation. Try again in a moment.", "Detorveling"},
      {"settings unreadable",
       [](FakeWorld& w) {
         w.keep_last_recording();
         // NoSpeech does not block a retry, so the refusal here comes from reading the settings,
         // and it must not leave Processing behind.
         w.set_state(no_speech_controller_state("earlier"));
         w.settings_error = "settings.json is not valid JSON";
       },
       "settings.json is not valid JSON", "NoSpeech"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWorld world;
    row.arrange(world);
    auto answer = retry_last_dictation(world.context);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, row.error);
    EXPECT_EQ(world.stored_state(), row.state_after);
    EXPECT_EQ(world.transcriptions, 0);
    EXPECT_TRUE(world.applied.empty());
  }
}

TEST(Retry, ResultIsPendingAndRecordedAgainWithItsOwnDebugRecord) {
  FakeWorld world;
  world.keep_last_recording();
  // Error is a state from which a retry may start, unlike Listening, Processing and Detorveling.
  world.set_state(error_controller_state("inference error: x", std::nullopt));
  auto answer = retry_last_dictation(world.context);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->controller.state, "FocusLost");
  EXPECT_EQ(answer->controller.pending_final_text, "Hello world.");
  EXPECT_TRUE(answer->controller.retry_available);
  EXPECT_TRUE(world.inserted.empty());
  EXPECT_TRUE(world.sounds.empty());
  // The new pending text needs a target, or insert_pending would refuse it later.
  EXPECT_EQ(world.pending_target(), world.foreground);
  EXPECT_EQ(world.applied, std::vector<std::string>{"FocusLost"});
  ASSERT_FALSE(world.controller_events.empty());
  EXPECT_EQ(world.controller_events[0].state, "Processing");
  EXPECT_EQ(world.overlay_states().front(), "Processing");
  auto debug = *last_debug_snapshot();
  EXPECT_EQ(debug.state, "completed");
  // No paste was tried and none succeeded, the text was left pending, and there is no error to
  // report.
  EXPECT_EQ(debug.insertion, (DictationDebugInsertion{false, false, true, std::nullopt}));
  EXPECT_EQ(world.history.size(), 1u);

  // A second retry works on the same recording and replaces the pending text; the history gets a
  // second entry with its own id.
  world.transcript = "Second take";
  // The first retry left the state in FocusLost with text pending, and that does not refuse
  // another one.
  auto again = retry_last_dictation(world.context);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->controller.pending_final_text, "Second take.");
  ASSERT_EQ(world.history.size(), 2u);
  EXPECT_NE(world.history[0].id, world.history[1].id);
}

TEST(Retry, EmptyResultAnswersNoSpeechNotAnError) {
  FakeWorld world;
  world.keep_last_recording();
  world.transcript = "";
  auto answer = retry_last_dictation(world.context);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->controller.state, "NoSpeech");
}

// Four threads ask for a retry at once. The engine may be entered by one at a time, and a thread
// that comes too early is refused with kStillWorking instead of waiting its turn.
TEST(Retry, TwoRetriesNeverRunTogether) {
  FakeWorld world;
  world.keep_last_recording();
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  std::atomic<int> refused{0};
  // The original port is copied before it is replaced, so the wrapper can still call it.
  auto transcribe = world.context.ports.transcribe_audio;
  world.context.ports.transcribe_audio = [&](const auto& audio, const auto& settings) {
    // exchange returns the old value: true means that another thread is still between this line
    // and the reset, which the sleep keeps apart long enough to notice.
    if (inside.exchange(true)) ++overlaps;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    inside = false;
    return transcribe(audio, settings);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto answer = retry_dictation_pipeline(world.context);
      if (!answer && answer.error().message == kStillWorking) ++refused;
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(overlaps.load(), 0);
  // The count is a lower bound, since a thread that starts late may find the first retry finished
  // and run in its own right.
  EXPECT_GE(refused.load(), 1);
}

// A settings error that is returned leaves the state alone, as in the refusals above. One that is
// thrown is caught, reported with its message and stored as Error, so the state can't stay busy.
TEST(Retry, AnEscapingFailureIsAnsweredAsAWorkerPanic) {
  FakeWorld world;
  world.keep_last_recording();
  world.context.ports.load_dictation_settings = []() -> Result<transcription::DictationSettings> {
    throw std::runtime_error("boom");
  };
  auto answer = retry_last_dictation(world.context);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Retry worker thread panicked: boom");
  EXPECT_EQ(world.stored_state(), "Error");
}

}  // namespace
}  // namespace torvel::dictation
