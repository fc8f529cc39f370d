/*
 * Runs posted jobs on a fixed set of named threads. Jobs go from post into a channel, and each
 * thread receives and runs them until receive yields nothing. The destructor closes the channel
 * before joining, because an idle thread would otherwise stay in receive.
 */
#include "commands/command_workers.h"

#include <fmt/format.h>

#include "core/log.h"

namespace torvel::commands {

CommandWorkers::CommandWorkers(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto jobs = jobs_;
    auto thread = spawn_named_thread(fmt::format("Torvel.Commands.Worker{}", i), [jobs] {
      while (auto job = jobs.receive())
        (*job)();
    });
    if (thread) {
      threads_.push_back(std::move(*thread));
    } else {
      log_diagnostic_info(
          fmt::format("command worker start failed error={}", thread.error().message));
    }
  }
}

CommandWorkers::~CommandWorkers() {
  jobs_.close();
  for (auto& thread : threads_)
    (void)thread.join();
}

bool CommandWorkers::post(std::function<void()> job) {
  // With no thread started, nothing would ever take the job off the channel, so it is refused.
  if (threads_.empty()) return false;
  return jobs_.send(std::move(job));
}

}  // namespace torvel::commands
