/*
 * Checks a channel that passes values between threads: order, blocking and timed receives,
 * wake-ups and closing. Copies of a channel share one queue, which the threads here rely on when
 * they capture it by value and send to or close their copy. A receive answers with an empty
 * optional for a timeout, a wake-up and a closed channel alike, so the tests tell these apart by
 * the steps before the call and by the time it took.
 */
#include "core/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace torvel {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAndTryReceiveDoesNotBlock) {
  Channel<int> channel;
  EXPECT_EQ(channel.try_receive(), std::nullopt);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(channel.send(i));
  EXPECT_EQ(channel.size(), 3u);
  EXPECT_EQ(channel.receive(), 0);
  EXPECT_EQ(channel.try_receive(), 1);
  EXPECT_EQ(channel.receive_for(1ms), 2);
}

TEST(Channel, ReceiveTimesOutWithNothing) {
  Channel<int> channel;
  EXPECT_EQ(channel.receive_for(20ms), std::nullopt);
  // A deadline already in the past counts as a timeout.
  EXPECT_EQ(channel.receive_until(std::chrono::steady_clock::now() - 1s), std::nullopt);
}

// Durations so long that now + duration would overflow the clock wait for a value instead.
TEST(Channel, WaitForeverDurationsWaitForTheValue) {
  // The durations fail in different ways when handled naively. On a nanosecond clock,
  // nanoseconds::max() overflows once the current time is added, hours::max() already overflows
  // when converted to nanoseconds, and the largest double does not fit an integer count at all.
  const std::vector<std::function<std::optional<int>(const Channel<int>&)>> receivers = {
      [](const Channel<int>& c) { return c.receive_for(std::chrono::nanoseconds::max()); },
      [](const Channel<int>& c) { return c.receive_for(std::chrono::milliseconds::max()); },
      [](const Channel<int>& c) { return c.receive_for(std::chrono::seconds::max()); },
      [](const Channel<int>& c) { return c.receive_for(std::chrono::hours::max()); },
      [](const Channel<int>& c) {
        return c.receive_for(std::chrono::duration<double>(std::numeric_limits<double>::max()));
      },
      [](const Channel<int>& c) {
        // Sits right at the edge: the channel reads the clock a little later than this line does,
        // so its own now + duration lands just past the maximum.
        return c.receive_for(std::chrono::steady_clock::time_point::max() -
                             std::chrono::steady_clock::now());
      },
  };
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    Channel<int> channel;
    // The receiver runs apart, so a receive that never returns fails the case instead of hanging.
    Channel<std::optional<int>> outcome;
    // Detached, so the thread may outlive the test. It therefore owns copies of both channels and
    // of the receiver and refers to no local variable.
    std::thread([channel, outcome, receive = receivers[i]] {
      outcome.send(receive(channel));
    }).detach();
    // Gives the receiver time to start waiting. A wait that wrongly ended at once would report an
    // empty result before the 7 is sent.
    std::this_thread::sleep_for(30ms);
    channel.send(7);
    // Two optionals are nested here. An empty outer one means that the receive did not return
    // within ten seconds, an empty inner one that it returned without a value.
    auto got = outcome.receive_for(10s);
    ASSERT_TRUE(got.has_value()) << "case " << i << " did not return";
    EXPECT_EQ(*got, 7) << "case " << i;
  }
  // Closing still wakes a receiver that waits forever.
  Channel<int> channel;
  std::thread closer([channel] {
    std::this_thread::sleep_for(20ms);
    channel.close();
  });
  EXPECT_EQ(channel.receive_for(std::chrono::hours::max()), std::nullopt);
  closer.join();
}

TEST(Channel, WakeEndsATimedWaitOnceWithNothingOrTheQueuedValue) {
  Channel<int> channel;
  // Woken before the wait: the next timed wait returns at once, the one after waits again.
  channel.wake();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.receive_until(start + 1h), std::nullopt);
  // The deadline is an hour away, so returning within half of that can only come from the wake-up,
  // however slow the machine is.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30min);
  EXPECT_EQ(channel.receive_for(20ms), std::nullopt);
  // Woken during the wait, from another thread.
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    channel.wake();
  });
  EXPECT_EQ(channel.receive_until(std::chrono::steady_clock::now() + 1h), std::nullopt);
  waker.join();
  // A queued value comes with the wake-up.
  channel.send(7);
  channel.wake();
  // The queued value takes precedence over the empty answer of a wake-up.
  EXPECT_EQ(channel.receive_until(std::chrono::steady_clock::now() + 1h), 7);
  EXPECT_EQ(channel.receive_for(0ms), std::nullopt);
}

TEST(Channel, CloseRefusesSendersDrainsThenWakesReceivers) {
  // unique_ptr cannot be copied, so this also requires the channel to move values in and out.
  Channel<std::unique_ptr<int>> channel;
  ASSERT_TRUE(channel.send(std::make_unique<int>(5)));
  channel.close();
  EXPECT_TRUE(channel.is_closed());
  EXPECT_FALSE(channel.send(std::make_unique<int>(6)));
  // Values queued before closing are still delivered. The empty answer comes once the queue has
  // run dry.
  auto first = channel.receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(**first, 5);
  EXPECT_EQ(channel.receive(), std::nullopt);
  EXPECT_EQ(channel.receive_for(1h), std::nullopt);  // closed: returns at once

  Channel<int> waiting;
  std::thread closer([waiting] {
    std::this_thread::sleep_for(20ms);
    waiting.close();
  });
  EXPECT_EQ(waiting.receive(), std::nullopt);
  closer.join();
}

TEST(Channel, ManySendersOneReceiverLoseNothing) {
  Channel<int> channel;
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([channel, s] {
      for (int i = 0; i < 500; ++i)
        channel.send(s * 1000 + i);
    });
  }
  std::set<int> received;
  // The numbers are all distinct: sender 3, for instance, sends 3000 to 3499. Four senders with
  // 500 values each make 2000, and because a set ignores repeats, a lost or doubled value leaves
  // the count short and the receive times out.
  while (received.size() < 2000) {
    auto value = channel.receive_for(10s);
    ASSERT_TRUE(value.has_value());
    received.insert(*value);
  }
  for (auto& sender : senders)
    sender.join();
  EXPECT_EQ(received.size(), 2000u);
}

}  // namespace
}  // namespace torvel
