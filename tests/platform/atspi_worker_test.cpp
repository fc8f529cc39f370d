// The accessibility worker's order: a new dictation's check of its target goes before the routine
// reads that wait (a post-insertion watch's), and the routine read under way learns that it
// should stop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/atspi_worker.h"

namespace torvel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AccessibilityWorker, AnUrgentQueryGoesBeforeTheRoutineOnesThatWait) {
  std::mutex mutex;
  std::vector<std::string> order;
  const auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  };

  // A long routine read holds the worker until it is told an urgent query waits.
  std::atomic<bool> reading{false};
  std::atomic<bool> told_to_yield{false};
  atspi::post_to_worker([&](bool) {
    reading = true;
    const auto until = Clock::now() + 30s;
    while (!atspi::query_should_yield() && Clock::now() < until)
      std::this_thread::sleep_for(5ms);
    told_to_yield = atspi::query_should_yield();
  });
  const auto until = Clock::now() + 30s;
  while (!reading && Clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(reading);

  // Routine reads queue behind it, then the urgent check.
  for (const char* read : {"read 1", "read 2", "read 3"}) {
    atspi::post_to_worker([&, read](bool) { note(read); });
  }
  bool urgent_told_to_yield = true;
  auto checked = atspi::run_on_worker(
      [&](bool) {
        urgent_told_to_yield = atspi::query_should_yield();
        note("check");
      },
      30s, atspi::QueryUrgency::Urgent);
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_TRUE(told_to_yield);
  EXPECT_FALSE(urgent_told_to_yield);

  // A last routine query runs after every earlier one.
  ASSERT_TRUE(atspi::run_on_worker([&](bool) { note("last"); }, 30s));
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"check", "read 1", "read 2", "read 3", "last"}));
}

}  // namespace
}  // namespace torvel::platform
