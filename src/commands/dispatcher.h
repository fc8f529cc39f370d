#pragma once

// The one door of every page command: `invoke` matches the name against the declared commands,
// checks the arguments, and runs the row's handler on the calling thread or on the command
// workers. Every call of a declared command is answered exactly once; other names are left to
// the framework, which rejects them as unknown.

#include <memory>

#include "commands/command_table.h"
#include "commands/command_workers.h"
#include "shell/app.h"

namespace torvel::commands {

class Dispatcher {
 public:
  explicit Dispatcher(CommandServices services = default_command_services(),
                      ipc::EventEmitter emit = {}, CommandTable table = build_command_table());
  ~Dispatcher();

  // True when the name is a declared command (the call is then answered now or later).
  bool invoke(shell::Invocation& call);

  CommandContext& context() { return *context_; }
  const CommandTable& table() const { return table_; }

 private:
  std::unique_ptr<CommandContext> context_;
  CommandTable table_;
  std::unique_ptr<CommandWorkers> workers_;
};

}  // namespace torvel::commands
