// A microphone the sound server has suspended delivers not a single frame: a dictation held for a
// while says the microphone gave no sound. A live microphone in a silent room still says that no
// speech was heard. Both on a sound server of the test's own, recorded by the real recorder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictation/audio_recorder.h"
#include "dictation/audio_services.h"
#include "dictation/controller_loop.h"
#include "dictation/controller_state.h"
#include "dictation/recording_trim.h"
#include "fake_world.h"
#include "fixtures/desktop_env.h"
#include "fixtures/run_program.h"
#include "platform/audio_input.h"

namespace torvel::dictation {
namespace {

using namespace std::chrono_literals;
using testing::FakeWorld;

class UsePulseServer {
 public:
  explicit UsePulseServer(const std::string& server) {
    if (const char* old = getenv("PULSE_SERVER")) old_ = old;
    setenv("PULSE_SERVER", server.c_str(), 1);
  }
  ~UsePulseServer() {
    if (old_)
      setenv("PULSE_SERVER", old_->c_str(), 1);
    else
      unsetenv("PULSE_SERVER");
  }
  UsePulseServer(const UsePulseServer&) = delete;
  UsePulseServer& operator=(const UsePulseServer&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(MicrophoneNoSound, ASuspendedMicrophoneSaysItGaveNoSound) {
  auto server = ::torvel::testing::PrivatePulseServer::start(
      {"module-null-sink sink_name=nul", "module-remap-source master=nul.monitor source_name=mic"});
  if (!server) GTEST_SKIP() << "pulseaudio cannot be started here";
  UsePulseServer use(server->server());
  struct Case {
    const char* name;
    bool suspended;
    std::chrono::milliseconds held;
    std::vector<std::string> messages;  // any of them
  };
  const Case cases[] = {
      {"suspended", true, 1500ms, {kMicrophoneGaveNoSound}},
      // A tap is too short to tell a suspended microphone from one that had no time to answer.
      {"suspended, a tap", true, 300ms, {kTooShortToTranscribe}},
      // The test's microphone listens to an output nothing plays to, which hands over its
      // silence in blocks of a second or more: too short, or no speech, as before.
      {"live in a silent room", false, 1500ms, {kNoSpeechHeard, kTooShortToTranscribe}},
  };
  auto host = platform::make_pulse_audio_input_host();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto suspend = ::torvel::testing::run_program(
        "/usr/bin/pactl", {.args = {"suspend-source", "mic", test.suspended ? "1" : "0"}});
    ASSERT_EQ(suspend.exit_code, 0) << suspend.err;
    FakeWorld world;
    auto recorder = start_microphone_worker(*host, "mic");
    ASSERT_TRUE(recorder.has_value()) << recorder.error().message;
    {
      auto state = world.context.coordinator->lock();
      (*state)->active_recorder = microphone_session_of(std::move(*recorder));
      (*state)->active_started_at = "unix-ms:1000";
      (*state)->active_target = world.foreground;
      (*state)->controller = listening_controller_state();
    }
    std::this_thread::sleep_for(test.held);
    handle_deactivation(world.context);
    auto snapshot = controller_snapshot(world.coordinator());
    EXPECT_EQ(snapshot.state, "NoSpeech");
    ASSERT_TRUE(snapshot.last_transcript.has_value());
    EXPECT_NE(std::find(test.messages.begin(), test.messages.end(), snapshot.last_transcript->text),
              test.messages.end())
        << snapshot.last_transcript->text;
  }
}

}  // namespace
}  // namespace torvel::dictation
