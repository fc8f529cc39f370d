#pragma once

// The program's command dispatcher and command table as the devtool runs them: the data folder
// from the environment, launch at login through the real XDG entry, the dictation state over the
// devtool's platform (devtool_platform.h), and every emitted event written to standard error as
// "event <name> <payload>".

#include <memory>
#include <mutex>
#include <string>

#include "commands/dispatcher.h"
#include "core/result.h"
#include "devtool_platform.h"

namespace torvel::devtool {

// Guards standard output and standard error between the dispatcher's threads and the command.
std::mutex& devtool_output_lock();

Result<std::unique_ptr<commands::Dispatcher>> make_devtool_dispatcher(
    const DevtoolPlatform& platform = {});

// Gives back what a dictation of this process muted or paused.
void restore_after_devtool_dictation(commands::Dispatcher& dispatcher);

// Invokes one command and waits for its answer: the JSON text, or the rejection's text.
Result<std::string> dispatch_and_wait(commands::Dispatcher& dispatcher, const std::string& name,
                                      const std::string& args_json);

}  // namespace torvel::devtool
