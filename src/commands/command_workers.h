#pragma once

// The command workers: a few named threads that run the asynchronous commands, and the
// synchronous ones that can block for seconds, off the thread that delivers page messages.

#include <cstddef>
#include <functional>
#include <vector>

#include "core/channel.h"
#include "core/thread.h"

namespace torvel::commands {

class CommandWorkers {
 public:
  explicit CommandWorkers(std::size_t count = 4);
  ~CommandWorkers();
  CommandWorkers(const CommandWorkers&) = delete;
  CommandWorkers& operator=(const CommandWorkers&) = delete;

  // Queues a job; false once the workers are stopping.
  bool post(std::function<void()> job);

 private:
  Channel<std::function<void()>> jobs_;
  std::vector<NamedThread> threads_;
};

}  // namespace torvel::commands
