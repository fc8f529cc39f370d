#include "core/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace torvel {
namespace {

TEST(Guarded, GivesExclusiveAccessToTheValue) {
  Guarded<int> counter("Counter", 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto handle = counter.lock();
        ASSERT_TRUE(handle.has_value());
        ++**handle;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(**counter.lock(), 4000);
}

TEST(Guarded, AnExceptionWhileHoldingPoisonsTheLock) {
  Guarded<std::vector<int>> runtime("De-Torvel runtime");
  EXPECT_THROW(
      {
        auto handle = runtime.lock();
        (*handle)->push_back(1);
        throw std::runtime_error("half-way");
      },
      std::runtime_error);
  EXPECT_TRUE(runtime.is_poisoned());
  auto again = runtime.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "De-Torvel runtime lock was poisoned.");
  EXPECT_EQ(again.error().kind, ErrorKind::Poisoned);

  auto with = runtime.with([](std::vector<int>& v) { return v.size(); });
  ASSERT_FALSE(with.has_value());
  EXPECT_EQ(with.error().message, "De-Torvel runtime lock was poisoned.");
}

TEST(Guarded, AnExceptionOnAnotherThreadPoisonsToo) {
  Guarded<int> state("Hotkey state", 1);
  std::thread worker([&] {
    try {
      auto handle = state.lock();
      **handle = 2;
      throw 7;
    } catch (int) {
    }
  });
  worker.join();
  EXPECT_FALSE(state.lock().has_value());
}

TEST(Guarded, ANormalReleaseOrACaughtExceptionInsideDoesNotPoison) {
  Guarded<int> value("Value", 0);
  {
    auto handle = value.lock();
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::exception&) {
    }
    **handle = 5;
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(*value.with([](int& v) { return v; }), 5);
}

TEST(Guarded, LockTakenDuringUnwindingPoisonsOnlyWhenItsOwnScopeThrows) {
  Guarded<int> value("Value", 0);
  struct TouchesOnUnwind {
    Guarded<int>* value;
    ~TouchesOnUnwind() {
      auto handle = value->lock();  // taken while an exception is in flight
      **handle += 1;
    }
  };
  try {
    TouchesOnUnwind touch{&value};
    throw std::runtime_error("unrelated");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(value.is_poisoned());
}

TEST(Guarded, TakingOverAPoisonedValueClearsThePoison) {
  Guarded<std::vector<int>> sessions("Muted sessions");
  try {
    auto handle = sessions.lock();
    (*handle)->push_back(42);
    throw std::runtime_error("restore failed");
  } catch (const std::exception&) {
  }
  {
    auto handle = sessions.lock_recovering();
    EXPECT_EQ(*handle, std::vector<int>{42});
  }
  EXPECT_FALSE(sessions.is_poisoned());
  EXPECT_TRUE(sessions.lock().has_value());
}

TEST(Guarded, WithPassesVoidAndValueResults) {
  Guarded<std::string> text("Text", "a");
  EXPECT_TRUE(text.with([](std::string& s) { s += "b"; }).has_value());
  EXPECT_EQ(*text.with([](std::string& s) { return s; }), "ab");
}

}  // namespace
}  // namespace torvel
