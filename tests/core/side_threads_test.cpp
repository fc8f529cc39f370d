#include "core/side_threads.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/channel.h"

namespace torvel {
namespace {

// Quit waits for every job, the ones still running included.
TEST(SideThreads, JoinAllWaitsForEveryJobStarted) {
  SideThreads jobs("Test jobs");
  std::atomic<int> done = 0;
  Channel<int> gate;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(jobs.start("Torvel.Test.Job", [&] {
      (void)gate.receive();
      ++done;
    }));
  }
  gate.close();
  jobs.join_all();
  EXPECT_EQ(done.load(), 3);
}

}  // namespace
}  // namespace torvel
