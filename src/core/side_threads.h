#pragma once

// Short jobs run beside the user's path, each on a named thread of its own. The ones that have
// finished are joined whenever another starts, and every one at quit, so none runs into the
// teardown.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "core/thread.h"

namespace torvel {

class SideThreads {
 public:
  explicit SideThreads(std::string name) : running_(std::move(name)) {}

  // Runs `work` on a thread named `thread_name`; the system's reason when it could not start.
  Result<void> start(std::string thread_name, std::function<void()> work);
  // Waits for every job started so far.
  void join_all();

 private:
  struct Running {
    NamedThread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  Guarded<std::vector<Running>> running_;
};

}  // namespace torvel
