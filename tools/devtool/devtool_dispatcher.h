#pragma once

// The real command dispatcher as the devtool runs it: no display, the data folder from the
// environment, launch at login through the real XDG entry, and every emitted event written to
// standard error as "event <name> <payload>".

#include <memory>
#include <mutex>
#include <string>

#include "commands/dispatcher.h"
#include "core/result.h"

namespace torvel::devtool {

// Guards standard output and standard error between the dispatcher's threads and the command.
std::mutex& devtool_output_lock();

std::unique_ptr<commands::Dispatcher> make_devtool_dispatcher();

// Invokes one command and waits for its answer: the JSON text, or the rejection's text.
Result<std::string> dispatch_and_wait(commands::Dispatcher& dispatcher, const std::string& name,
                                      const std::string& args_json);

}  // namespace torvel::devtool
