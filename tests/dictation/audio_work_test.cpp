#include "dictation/audio_work.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace torvel::dictation {
namespace {

using namespace std::chrono_literals;

// A job that waits on the sound server does not hold up the one who posted it, and the jobs after
// it (the next key-down's mute after a key-up's restore) run only once it is done, in order.
TEST(AudioWork, JobsRunInOrderBesideTheCaller) {
  AudioWork work("Torvel.Test.Audio");
  std::mutex mutex;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(what));
  };
  std::promise<void> server_answers;
  std::shared_future<void> answered = server_answers.get_future().share();
  work.post([&, answered] {
    answered.wait();
    note("restore");
  });
  work.post([&] { note("mute"); });
  work.post([&] { throw std::runtime_error("the sound server went away"); });
  work.post([&] { note("restore again"); });
  EXPECT_FALSE(work.wait_idle(20ms));  // the first job still waits: so do the others
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ran.empty());
  }
  server_answers.set_value();
  ASSERT_TRUE(work.wait_idle(60s));
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<std::string>{"restore", "mute", "restore again"}));
}

TEST(AudioWork, NothingPostedIsIdle) {
  AudioWork work("Torvel.Test.Audio");
  EXPECT_TRUE(work.wait_idle(0ms));
}

}  // namespace
}  // namespace torvel::dictation
