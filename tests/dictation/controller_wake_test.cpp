// The controller thread at rest sleeps without a timer; every change of what it shows that
// happens outside it (a page's start or stop, pending text taken, a retry, a warm-up step) wakes
// it to redraw the overlay and tell the pages, and a loaded speech model alone schedules its idle
// check.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "dictation/controller_loop.h"
#include "dictation/dictation_commands.h"
#include "dictation/pending_text.h"
#include "dictation/retry.h"
#include "fake_world.h"
#include "fixtures/thread_switches.h"

namespace torvel::dictation {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeWorld;

// What the loop's thread did, in order: "draw <state>" (with " warming"), "emit <state>" and
// "unload", waited for as they come.
struct LoopNotes {
  std::mutex mutex;
  std::condition_variable noted;
  std::vector<std::string> notes;

  void note(std::string what) {
    {
      std::lock_guard lock(mutex);
      notes.push_back(std::move(what));
    }
    noted.notify_all();
  }
  bool wait_for(const std::string& what) {
    std::unique_lock lock(mutex);
    return noted.wait_for(
        lock, 20s, [&] { return std::find(notes.begin(), notes.end(), what) != notes.end(); });
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return notes;
  }
};

// The kernel keeps the first 15 bytes of the controller thread's name.
const std::string kThreadComm = std::string(kControllerThreadName).substr(0, 15);

// The controller thread over the world's coordinator, with ports of its own that note what it
// draws and emits; the world's context stays the pages' side.
struct RunningLoop {
  LoopNotes notes;
  std::shared_ptr<Guarded<std::optional<Clock::time_point>>> model_due =
      std::make_shared<Guarded<std::optional<Clock::time_point>>>("Test model due");
  std::optional<ControllerThread> controller;
  bool ready = false;
  // Set once the loop looks at the pill for the first time: it has attached its wake by then.
  std::shared_ptr<std::promise<void>> looking = std::make_shared<std::promise<void>>();

  RunningLoop(FakeWorld& world, ControllerLoopTimings timings) {
    ControllerLoopContext loop;
    loop.dictation = world.context;
    loop.timings = timings;
    auto& ports = loop.dictation.ports;
    ports.render_overlay = [this](const settings::AppSettings&, const ControllerSnapshot& s,
                                  bool warming) {
      notes.note("draw " + s.state + (warming ? " warming" : ""));
    };
    ports.emit_controller_changed = [this](const ControllerSnapshot& s) {
      notes.note("emit " + s.state);
    };
    ports.idle_models_due = [due = model_due] { return **due->lock(); };
    ports.unload_idle_models = [this, due = model_due] {
      **due->lock() = std::nullopt;
      notes.note("unload");
      return true;
    };
    ports.overlay_visible = [looking = looking, once = std::make_shared<std::once_flag>()] {
      std::call_once(*once, [&] { looking->set_value(); });
      return false;
    };
    auto attached = looking->get_future();
    auto started = start_controller_thread(std::move(loop));
    if (!started) return;
    controller.emplace(std::move(*started));
    ready = attached.wait_for(20s) == std::future_status::ready;
  }
  ~RunningLoop() {
    if (controller) {
      controller->running->store(false);
      controller->events.wake();
      (void)controller->thread.join();
    }
  }
  RunningLoop(const RunningLoop&) = delete;
  RunningLoop& operator=(const RunningLoop&) = delete;

  // The thread's context switches stay the same for `quiet` of rest (after a moment for it to
  // reach its wait).
  static void expect_no_wake_up_for(std::chrono::milliseconds quiet) {
    std::this_thread::sleep_for(100ms);
    const auto before = ::torvel::testing::thread_switches(kThreadComm);
    ASSERT_TRUE(before.has_value());
    std::this_thread::sleep_for(quiet);
    EXPECT_EQ(::torvel::testing::thread_switches(kThreadComm), before);
  }
};

// Polls and the start's first poll an hour apart: only a wake makes the loop draw.
const ControllerLoopTimings kHourlyTimings{1h, 1h, 1h};

TEST(ControllerWake, AtRestTheLoopWakesOnNoTimer) {
  FakeWorld world;
  ControllerLoopTimings timings;
  timings.first_poll = 10ms;
  RunningLoop loop(world, timings);
  ASSERT_TRUE(loop.ready);
  ASSERT_TRUE(loop.notes.wait_for("emit Idle"));
  // Longer than any poll the loop ever had at rest.
  RunningLoop::expect_no_wake_up_for(2500ms);
  EXPECT_EQ(loop.notes.taken(), (std::vector<std::string>{"draw Idle", "emit Idle"}));
}

TEST(ControllerWake, OutsideChangesReachTheOverlayAndThePagesAtOnce) {
  struct Row {
    const char* name;
    std::function<void(FakeWorld&)> arrange;
    std::function<void(FakeWorld&)> change;
    std::string drawn;
  };
  auto pending = [](FakeWorld& w) {
    w.set_state(pending_controller_state("kept text", message_transcript("kept text"), {}));
    (*w.coordinator().lock())->pending_target = w.foreground;
  };
  const std::vector<Row> rows = {
      {"start from a page", [](FakeWorld&) {},
       [](FakeWorld& w) { ASSERT_TRUE(start_dictation_command(w.context)); }, "Listening"},
      {"committed stop from a page", [](FakeWorld& w) { w.hold_recording(); },
       [](FakeWorld& w) { ASSERT_TRUE(stop_dictation_command(w.context, true)); }, "Idle"},
      {"discarded stop from a page", [](FakeWorld& w) { w.hold_recording(); },
       [](FakeWorld& w) { ASSERT_TRUE(stop_dictation_command(w.context, false)); }, "Idle"},
      {"pending text pasted", pending, [](FakeWorld& w) { ASSERT_TRUE(insert_pending(w.context)); },
       "Idle"},
      {"pending text copied", pending,
       [](FakeWorld& w) { ASSERT_TRUE(copy_pending_to_clipboard(w.context)); }, "Idle"},
      {"pending text discarded", pending,
       [](FakeWorld& w) { ASSERT_TRUE(discard_pending(w.context)); }, "Idle"},
      {"retry of the last recording", [](FakeWorld& w) { w.keep_last_recording(); },
       [](FakeWorld& w) { ASSERT_TRUE(retry_last_dictation(w.context)); }, "FocusLost"},
      {"stored state", [](FakeWorld&) {},
       [](FakeWorld& w) { w.set_state(no_speech_controller_state("Nothing heard.")); }, "NoSpeech"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWorld world;
    row.arrange(world);
    RunningLoop loop(world, kHourlyTimings);
    ASSERT_TRUE(loop.ready);
    row.change(world);
    EXPECT_TRUE(loop.notes.wait_for("draw " + row.drawn));
    EXPECT_TRUE(loop.notes.wait_for("emit " + row.drawn));
  }
}

// A warm-up step changes no stored state, only the pill's warming flag.
TEST(ControllerWake, AWarmUpStepRedrawsTheWarmingFlag) {
  FakeWorld world;
  world.settings.ai_post_processing.enabled = true;
  world.settings.ai_post_processing.provider = "local";
  world.sync_runtime_settings();
  auto warming = std::make_shared<std::atomic<bool>>(false);
  world.context.ports.local_model_id = [](std::string_view) { return std::string("m"); };
  world.context.ports.llm_runtime_status = [warming]() -> std::optional<LlmRuntimeStatus> {
    return LlmRuntimeStatus{warming->load() ? "warming" : "ready", "local-helper", "m"};
  };
  wake_controller_after_outside_steps(world.context);
  RunningLoop loop(world, kHourlyTimings);
  ASSERT_TRUE(loop.ready);
  warming->store(true);
  world.context.ports.refresh_after_warmup();
  EXPECT_TRUE(loop.notes.wait_for("draw Idle warming"));
  warming->store(false);
  world.context.ports.refresh_after_warmup();
  EXPECT_TRUE(loop.notes.wait_for("draw Idle"));
}

// With no model loaded there is no idle check; a model's use schedules it for when that model
// goes idle, and once it is freed the loop rests again.
TEST(ControllerWake, TheIdleModelCheckRunsOnlyWhileAModelIsLoaded) {
  FakeWorld world;
  wake_controller_after_outside_steps(world.context);
  RunningLoop loop(world, kHourlyTimings);
  ASSERT_TRUE(loop.ready);
  RunningLoop::expect_no_wake_up_for(1s);
  EXPECT_TRUE(loop.notes.taken().empty());

  // The transcription the model ran marks its use; it is due to go idle shortly.
  **loop.model_due->lock() = Clock::now() + 100ms;
  auto settings = world.context.ports.load_dictation_settings();
  ASSERT_TRUE(settings);
  ASSERT_TRUE(world.context.ports.transcribe_audio(transcription::RecordedAudio{}, *settings));
  EXPECT_TRUE(loop.notes.wait_for("unload"));
  RunningLoop::expect_no_wake_up_for(1s);
  const auto notes = loop.notes.taken();
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "unload"), 1) << ::testing::PrintToString(notes);
}

}  // namespace
}  // namespace torvel::dictation
