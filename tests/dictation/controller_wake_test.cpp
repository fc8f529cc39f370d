// The controller thread at rest redraws on its slow poll only; every change of what it shows that
// happens outside it (a page's start or stop, pending text taken, a retry, a warm-up step) wakes
// it to redraw the overlay and tell the pages at once, and the idle-model check keeps its own
// period whether or not a model was used.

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

namespace torvel::dictation {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeWorld;

// What the loop's thread did, in order and when: "draw <state>" (with " warming"), "emit <state>"
// and "unload", waited for as they come.
struct LoopNotes {
  std::mutex mutex;
  std::condition_variable noted;
  std::vector<std::string> notes;
  std::vector<Clock::time_point> times;

  void note(std::string what) {
    {
      std::lock_guard lock(mutex);
      notes.push_back(std::move(what));
      times.push_back(Clock::now());
    }
    noted.notify_all();
  }
  bool wait_for(const std::string& what, std::size_t count = 1) {
    std::unique_lock lock(mutex);
    return noted.wait_for(lock, 20s, [&] {
      return static_cast<std::size_t>(std::count(notes.begin(), notes.end(), what)) >= count;
    });
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return notes;
  }
  // When each `what` was noted.
  std::vector<Clock::time_point> times_of(const std::string& what) {
    std::lock_guard lock(mutex);
    std::vector<Clock::time_point> out;
    for (std::size_t i = 0; i < notes.size(); ++i)
      if (notes[i] == what) out.push_back(times[i]);
    return out;
  }
};

// The controller thread over the world's coordinator, with ports of its own that note what it
// draws and emits; the world's context stays the pages' side.
struct RunningLoop {
  LoopNotes notes;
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
    ports.unload_idle_models = [this] {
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
};

// Every timer an hour away: only a wake makes the loop draw.
const ControllerLoopTimings kHourlyTimings{1h, 1h, 1h, 1h, 1h};

// At rest each poll redraws (so a card whose time is up goes) and is one rest period after the
// last: never faster, as the program's wake-ups at rest are counted.
TEST(ControllerWake, AtRestTheLoopRedrawsAtEveryRestPollAndNoFaster) {
  FakeWorld world;
  ControllerLoopTimings timings = kHourlyTimings;
  timings.first_poll = 10ms;
  timings.rest_poll = 150ms;
  RunningLoop loop(world, timings);
  ASSERT_TRUE(loop.ready);
  ASSERT_TRUE(loop.notes.wait_for("draw Idle", 4));
  const auto draws = loop.notes.times_of("draw Idle");
  for (std::size_t i = 1; i < draws.size(); ++i)
    EXPECT_GE(draws[i] - draws[i - 1], timings.rest_poll) << "poll " << i;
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

// The idle check runs on its own period from the start, with no model used and nothing drawn:
// freeing a model never waits for a dictation to come.
TEST(ControllerWake, TheIdleModelCheckKeepsItsOwnPeriod) {
  FakeWorld world;
  ControllerLoopTimings timings = kHourlyTimings;
  timings.idle_model_check = 100ms;
  RunningLoop loop(world, timings);
  ASSERT_TRUE(loop.ready);
  ASSERT_TRUE(loop.notes.wait_for("unload", 3));
  const auto checks = loop.notes.times_of("unload");
  for (std::size_t i = 1; i < checks.size(); ++i)
    EXPECT_GE(checks[i] - checks[i - 1], timings.idle_model_check) << "check " << i;
  const auto notes = loop.notes.taken();
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "unload"), static_cast<long>(notes.size()))
      << ::testing::PrintToString(notes);
}

}  // namespace
}  // namespace torvel::dictation
