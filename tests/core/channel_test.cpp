#include "core/channel.h"

#include <gtest/gtest.h>

#include <chrono>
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
  EXPECT_EQ(channel.receive_until(std::chrono::steady_clock::now() - 1s), std::nullopt);
}

TEST(Channel, CloseRefusesSendersDrainsThenWakesReceivers) {
  Channel<std::unique_ptr<int>> channel;
  ASSERT_TRUE(channel.send(std::make_unique<int>(5)));
  channel.close();
  EXPECT_TRUE(channel.is_closed());
  EXPECT_FALSE(channel.send(std::make_unique<int>(6)));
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
