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
using transcription::ModelLoad;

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
  bool cached = false;
  Result<ModelLoad> outcome = ModelLoad::Loaded;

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
    loader.mark_in_use = [this](const transcription::DictationSettings&) { return cached; };
    loader.load = [this](const transcription::DictationSettings& settings) {
      note("load " + settings.model_path);
      began.set_value();
      released.wait();
      if (!outcome) ended.set_value();
      return outcome;
    };
    loader.after_load = [this](const settings::AppSettings&) {
      note("after load");
      ended.set_value();
    };
    return loader;
  }
};

// The thread clears its mark right after its last step; the next start needs it cleared.
void wait_until_no_load_runs() {
  while (speech_model_load_running())
    std::this_thread::yield();
}

// A local model that is not cached loads on the load thread, and the clean-up's first run comes
// right after it there; a cached one, a cloud engine and a load that failed start nothing more.
TEST(SpeechModelLoad, LoadsALocalModelThatIsNotCachedOnItsOwnThread) {
  struct Row {
    std::string name;
    std::string engine;
    bool cached;
    bool load_fails;
    bool started;
    std::vector<std::string> steps;
  };
  const std::string thread = kModelLoadThreadName;
  const std::vector<Row> rows = {
      {"whisper",
       "whisper",
       false,
       false,
       true,
       {"load /models/speech on " + thread, "after load on " + thread}},
      {"parakeet",
       "parakeet",
       false,
       false,
       true,
       {"load /models/speech on " + thread, "after load on " + thread}},
      {"load fails", "whisper", false, true, true, {"load /models/speech on " + thread}},
      {"already cached", "whisper", true, false, false, {}},
      {"cloud engine", "elvar", false, false, false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HeldLoad held;
    held.cached = row.cached;
    if (row.load_fails) held.outcome = fail("Failed to load native Whisper model: broken file");
    held.release.set_value();
    ASSERT_EQ(start_speech_model_load(settings_for(row.engine), held.loader()), row.started);
    if (row.started) held.ended.get_future().wait();
    wait_until_no_load_runs();
    EXPECT_EQ(held.taken(), row.steps);
  }
}

// A second start while a load runs leaves it alone (its transcription waits on the model's cache
// instead); once the load is over, the next start may load again.
TEST(SpeechModelLoad, OneLoadAtATime) {
  HeldLoad first;
  ASSERT_TRUE(start_speech_model_load(settings_for("whisper"), first.loader()));
  first.began.get_future().wait();
  EXPECT_TRUE(speech_model_load_running());
  HeldLoad second;
  second.release.set_value();
  EXPECT_FALSE(start_speech_model_load(settings_for("parakeet"), second.loader()));
  first.release.set_value();
  first.ended.get_future().wait();
  wait_until_no_load_runs();
  EXPECT_TRUE(second.taken().empty());

  ASSERT_TRUE(start_speech_model_load(settings_for("parakeet"), second.loader()));
  second.ended.get_future().wait();
  wait_until_no_load_runs();
  EXPECT_EQ(second.taken().size(), 2u);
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
