#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/thread.h"
#include "fake_desktop.h"
#include "insertion/post_watch.h"

namespace torvel::insertion {
namespace {

using namespace std::chrono_literals;

// How many of this process's threads carry the watch's name, as the system lists them.
int running_watch_threads() {
  const std::string wanted = system_thread_name(kPostWatchThreadName);
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == wanted) ++count;
  }
  return count;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds bound = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// A desktop on the real clock whose target keeps showing the inserted text, so a watch on it
// runs its whole 20-second window unless stopped. It stays installed, so it is never freed.
FakeDesktop& installed_real_clock_desktop() {
  static auto* fake = [] {
    auto* made = new FakeDesktop();
    made->accessibility.texts = {"Dear Sam, hello there. Bye"};
    auto desktop = made->desktop();
    desktop.sleep = sleep_for;
    desktop.now = steady_now;
    install_desktop(desktop);
    return made;
  }();
  return *fake;
}

TEST(PostWatchStop, QuitEndsRunningWatchesAndJoinsThem) {
  installed_real_clock_desktop();
  InsertionTarget target;
  target.hwnd = 3;
  // Scheduling returns at once: the paste never waits for the watch.
  schedule_post_insertion_watch("hello there", target);
  schedule_post_insertion_watch("hello there", target);
  ASSERT_TRUE(wait_until([] { return running_watch_threads() == 2; }));

  stop_post_insertion_watches();
  // A joined thread can stay listed for a moment while the system reaps it; a watch that was not
  // stopped would run its 20-second window.
  EXPECT_TRUE(wait_until([] { return running_watch_threads() == 0; }, 2s));

  // The quit step is not a latch: a later watch starts and is stopped the same way.
  schedule_post_insertion_watch("hello there", target);
  ASSERT_TRUE(wait_until([] { return running_watch_threads() == 1; }));
  stop_post_insertion_watches();
  EXPECT_TRUE(wait_until([] { return running_watch_threads() == 0; }, 2s));
  // Stopping with nothing running returns too.
  stop_post_insertion_watches();
}

// A new dictation into a window ends the watches of the dictations before it into that window,
// and only those: a watch on another window runs on.
TEST(PostWatchStop, TheNextDictationIntoAWindowEndsItsWatches) {
  installed_real_clock_desktop();
  InsertionTarget first;
  first.hwnd = 3;
  InsertionTarget other;
  other.hwnd = 4;
  schedule_post_insertion_watch("hello there", first);
  schedule_post_insertion_watch("hello there", first);
  schedule_post_insertion_watch("hello there", other);
  ASSERT_TRUE(wait_until([] { return running_watch_threads() == 3; }));

  end_post_insertion_watches_into(first.hwnd);
  EXPECT_TRUE(wait_until([] { return running_watch_threads() == 1; }, 2s));
  // Nothing runs into a window without watches, or into no window.
  end_post_insertion_watches_into(5);
  end_post_insertion_watches_into(0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(running_watch_threads(), 1);

  end_post_insertion_watches_into(other.hwnd);
  EXPECT_TRUE(wait_until([] { return running_watch_threads() == 0; }, 2s));
  stop_post_insertion_watches();
}

TEST(PostWatchStop, AStoppedWatchLearnsNothing) {
  FakeDesktop fake;
  fake.accessibility.texts = {"Dear Sam, hello there. Bye", "Dear Sam, hello here. Bye"};
  std::atomic<bool> stop{true};
  InsertionTarget target;
  target.hwnd = 3;
  int learned = 0;
  run_post_insertion_watch(
      fake.desktop(), "hello there", target, WatchTimings{},
      [&](std::string_view, std::string_view, const std::vector<std::string>&) { ++learned; },
      &stop);
  EXPECT_EQ(learned, 0);
  EXPECT_EQ(fake.slept(), 0ms);

  // Not stopped, the same reads give the correction, with the waits cut into short steps.
  FakeDesktop again;
  again.accessibility.texts = {"Dear Sam, hello there. Bye", "Dear Sam, hello here. Bye"};
  stop = false;
  run_post_insertion_watch(
      again.desktop(), "hello there", target, WatchTimings{},
      [&](std::string_view, std::string_view, const std::vector<std::string>&) { ++learned; },
      &stop);
  EXPECT_EQ(learned, 1);
  for (auto step : again.sleeps)
    EXPECT_LE(step, 50ms);
}

}  // namespace
}  // namespace torvel::insertion
