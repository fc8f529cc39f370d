#pragma once

// Named threads. The body runs inside a guard: whatever escapes it is logged as
// "thread panicked name=<name> error=<what>" and ends only that thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel {

struct ThreadOptions {
  // 0 keeps the system's default stack size.
  std::size_t stack_size_bytes = 0;
};

struct ThreadState;

// Owns a started thread. Dropping it without join() detaches the thread, which keeps running.
class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&&) noexcept;
  NamedThread& operator=(NamedThread&&) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  ~NamedThread();

  bool joinable() const { return state_ != nullptr; }
  // Waits for the end; the error carries what escaped the body, when something did.
  Result<void> join();
  void detach();
  const std::string& name() const;

 private:
  friend Result<NamedThread> spawn_named_thread(std::string, std::function<void()>, ThreadOptions);
  std::shared_ptr<ThreadState> state_;
};

// Starts fn on a new thread named `name` (the system keeps the first 15 bytes, logs the whole
// name). When the thread cannot be created, the error's sentence is the system's own reason.
Result<NamedThread> spawn_named_thread(std::string name, std::function<void()> fn,
                                       ThreadOptions options = {});

// The full name given to spawn_named_thread on this thread; empty on other threads.
const std::string& current_thread_name();

// The system form of a thread name: at most 15 bytes, cut on a UTF-8 character boundary.
std::string system_thread_name(std::string_view name);

}  // namespace torvel
