/*
 * Starts jobs on threads and joins them through one guarded list; a flag shared between a job's
 * entry and its thread tells start which entries can be joined without waiting for their work.
 */
#include "core/side_threads.h"

#include <algorithm>

namespace torvel {

Result<void> SideThreads::start(std::string thread_name, std::function<void()> work) {
  auto running = running_.lock_recovering();
  auto ended = std::partition(running->begin(), running->end(),
                              [](const Running& job) { return !job.finished->load(); });
  for (auto it = ended; it != running->end(); ++it)
    (void)it->thread.join();
  running->erase(ended, running->end());
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_named_thread(std::move(thread_name), [work = std::move(work), finished] {
    // Finished also when the job throws: the thread's guard logs it and the thread ends.
    struct MarkFinished {
      std::atomic<bool>& flag;
      ~MarkFinished() { flag.store(true); }
    } mark{*finished};
    work();
  });
  if (!thread) return fail(thread.error());
  running->push_back(Running{std::move(*thread), std::move(finished)});
  return {};
}

void SideThreads::join_all() {
  std::vector<Running> jobs;
  {
    // The list is moved out under the lock and joined after the lock is released, so a long job
    // does not hold up a concurrent start.
    auto running = running_.lock_recovering();
    jobs = std::move(*running);
    running->clear();
  }
  for (auto& job : jobs)
    (void)job.thread.join();
}

}  // namespace torvel
