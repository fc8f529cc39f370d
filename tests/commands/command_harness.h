#pragma once

// Runs commands through a real dispatcher and waits for their one answer; records the events.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"

namespace torvel::testing {

struct Answer {
  bool ok = false;
  std::string text;  // JSON on success, the error text otherwise
  std::thread::id thread;
};

struct RecordedEvent {
  std::string name;
  std::string payload;
};

class CommandHarness {
 public:
  // Managers registered and the minimal desktop in place, as after start-up.
  explicit CommandHarness(commands::CommandServices services = {}, bool started = true);

  // Invokes and waits (bounded) for the answer; nothing when the name was not handled.
  std::optional<Answer> call(const std::string& name, const std::string& args_json = "{}",
                             const std::string& window = "main");
  std::vector<RecordedEvent> events() const;
  void clear_events();

  commands::Dispatcher& dispatcher() { return *dispatcher_; }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
};

}  // namespace torvel::testing
