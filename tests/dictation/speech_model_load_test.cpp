#include "dictation/speech_model_load.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/thread.h"
#include "dictation/controller_loop.h"
#include "dictation/dictation_start.h"
#include "fake_world.h"

namespace torvel::dictation {
namespace {

using testing::FakeWorld;

transcription::DictationSettings settings_for(std::string engine) {
  auto settings = settings::default_app_settings();
  settings.transcription_engine = std::move(engine);
  return {settings, "/models/speech"};
}

// A fake engine whose load waits until the test lets it end, noting what ran on which thread.
struct HeldLoad {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> began;
  std::promise<void> ended;
  std::mutex mutex;
  std::vector<std::string> steps;
  bool nothing_to_load = false;
  Result<void> outcome;

  void note(std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step) + " on " + current_thread_name());
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return steps;
  }

  SpeechModelLoader loader() {
    SpeechModelLoader loader;
    loader.claim = [this](const transcription::DictationSettings& settings)
        -> std::optional<transcription::ClaimedModelLoad> {
      note("claim " + settings.model_path);
      if (nothing_to_load) return std::nullopt;
      return [this, path = settings.model_path]() -> Result<void> {
        note("load " + path);
        began.set_value();
        released.wait();
        if (!outcome) ended.set_value();
        return outcome;
      };
    };
    loader.after_load = [this](const settings::AppSettings&) {
      note("after load");
      ended.set_value();
    };
    return loader;
  }
};

// The thread ends its count right after its last step; a test waits for that before it ends.
void wait_until_no_load_runs() {
  while (speech_model_load_running())
    std::this_thread::yield();
}

// The cache is claimed on the starting thread and the model loads on the load thread, with the
// clean-up's first run right after it there; nothing to load starts no thread, and a load that
// failed runs nothing after it.
TEST(SpeechModelLoad, ClaimsTheCacheAtOnceAndLoadsOnItsOwnThread) {
  struct Row {
    std::string name;
    bool nothing_to_load;
    bool load_fails;
    std::vector<std::string> steps;
  };
  const std::string test = current_thread_name();
  const std::string thread = kModelLoadThreadName;
  const std::vector<Row> rows = {
      {"not cached",
       false,
       false,
       {"claim /models/speech on " + test, "load /models/speech on " + thread,
        "after load on " + thread}},
      {"load fails",
       false,
       true,
       {"claim /models/speech on " + test, "load /models/speech on " + thread}},
      {"nothing to load", true, false, {"claim /models/speech on " + test}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HeldLoad held;
    held.nothing_to_load = row.nothing_to_load;
    if (row.load_fails) held.outcome = fail("Failed to load native Whisper model: broken file");
    held.release.set_value();
    ASSERT_EQ(start_speech_model_load(settings_for("whisper"), held.loader()),
              !row.nothing_to_load);
    if (!row.nothing_to_load) held.ended.get_future().wait();
    wait_until_no_load_runs();
    EXPECT_EQ(held.taken(), row.steps);
  }
}

// The start asks for the configured model once its setup check passed, before the microphone
// opens, so the load runs beside the recording; a start that fails earlier loads nothing.
TEST(SpeechModelLoad, DictationStartAsksForTheModelBeforeTheMicrophoneOpens) {
  struct Row {
    std::string name;
    std::function<void(FakeWorld&)> arrange;
    std::vector<std::string> loads;
  };
  const std::vector<Row> rows = {
      {"ready", [](FakeWorld&) {}, {"/models/parakeet"}},
      {"setup required", [](FakeWorld& w) { w.health_errors = {"Model missing."}; }, {}},
      {"settings broken", [](FakeWorld& w) { w.settings_error = "settings broken"; }, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWorld world;
    row.arrange(world);
    int microphones_at_load = 0;
    world.context.ports.start_speech_model_load =
        [&](const transcription::DictationSettings& settings) {
          microphones_at_load = world.microphone->started;
          world.model_loads.push_back(settings.model_path);
        };
    (void)start_native_dictation(world.context);
    EXPECT_EQ(world.model_loads, row.loads);
    EXPECT_EQ(microphones_at_load, 0);
  }
}

// The controller starting loads nothing; a key-down does, and quitting while that load still runs
// returns without waiting for it.
TEST(SpeechModelLoad, QuitWhileAModelLoadsReturnsAtOnce) {
  FakeWorld world;
  HeldLoad held;
  std::atomic<int> loads{0};
  world.context.ports.start_speech_model_load =
      [&](const transcription::DictationSettings& settings) {
        ++loads;
        (void)start_speech_model_load(settings, held.loader());
      };
  ControllerLoopContext loop{Channel<HotkeyEvent>{},
                             std::make_shared<std::atomic<bool>>(true),
                             world.context,
                             {std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1)}};
  auto events = loop.events;
  auto controller = start_controller_thread(loop);
  ASSERT_TRUE(controller);
  EXPECT_EQ(loads.load(), 0);
  events.send(HotkeyEvent::Activated);
  held.began.get_future().wait();

  shut_down_controller(
      *controller, [] {}, world.context.ports);
  // The load is still held: the quit did not wait for it.
  EXPECT_TRUE(speech_model_load_running());
  EXPECT_EQ(loads.load(), 1);
  held.release.set_value();
  held.ended.get_future().wait();
  wait_until_no_load_runs();
}

}  // namespace
}  // namespace torvel::dictation
