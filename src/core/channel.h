#pragma once

// Channel<T>: a queue between threads. Copies of a Channel share one queue, so every copy can send
// and receive. After close() senders are refused and receivers drain what is left, then get
// nothing. wake() ends a timed wait early without a value: a receiver that sleeps until its next
// timer learns that its timers changed.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace torvel {

template <typename T>
class Channel {
 public:
  Channel() : state_(std::make_shared<State>()) {}

  // False when the channel is closed (the value is dropped).
  bool send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  // Blocks until a value arrives; nothing once the channel is closed and drained.
  std::optional<T> receive() const {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->closed; });
    return pop_locked();
  }

  // Nothing on time-out, or when the channel is closed and drained.
  template <typename Clock, typename Duration>
  std::optional<T> receive_until(std::chrono::time_point<Clock, Duration> deadline) const {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(
        lock, deadline, [&] { return !state_->queue.empty() || state_->closed || state_->woken; });
    state_->woken = false;
    return pop_locked();
  }

  // A time-out too long for the clock to express (such as a duration's max()) waits for as long
  // as receive() does.
  template <typename Rep, typename Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout) const {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    if (timeout <= timeout.zero()) return receive_until(now);
    // Compared as floating-point seconds so that no unit conversion can overflow; within a second
    // of the clock's end counts as forever.
    const std::chrono::duration<double> room = Clock::time_point::max() - now;
    if (std::chrono::duration<double>(timeout) >= room - std::chrono::seconds(1)) return receive();
    return receive_until(now + std::chrono::ceil<Clock::duration>(timeout));
  }

  std::optional<T> try_receive() const {
    std::lock_guard lock(state_->mutex);
    return pop_locked();
  }

  // The current timed wait, or the next one when none is running, returns at once: with a value
  // when one is queued, else with nothing. Untimed waits (receive) are not ended by it.
  void wake() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->woken = true;
    }
    state_->ready.notify_all();
  }

  void close() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->ready.notify_all();
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    bool closed = false;
    bool woken = false;
  };

  std::optional<T> pop_locked() const {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return value;
  }

  std::shared_ptr<State> state_;
};

}  // namespace torvel
