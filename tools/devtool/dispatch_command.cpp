// dispatch [--microphone-wav FILE] NAME ['ARGS_JSON'] [then NAME ['ARGS_JSON']]...: runs the
// program's command dispatcher (the data folder from the environment) and prints each answer as
// one JSON line; each emitted event goes to standard error as "event <name> <payload>". Commands
// joined by "then" run in one process, one after the other, so a dictation started by the first
// is stopped by a later one. A rejection is printed on standard error, the rest is skipped and
// the program exits with 1.

#include <filesystem>
#include <future>
#include <iostream>
#include <vector>

#include "command_registry.h"
#include "commands/dictation_ports.h"
#include "commands/minimal_desktop.h"
#include "devtool_dispatcher.h"
#include "dictation/controller_loop.h"
#include "platform/autostart.h"
#include "shell/bridge.h"

namespace torvel::devtool {

std::mutex& devtool_output_lock() {
  static std::mutex output;
  return output;
}

Result<std::unique_ptr<commands::Dispatcher>> make_devtool_dispatcher(
    const DevtoolPlatform& platform) {
  auto services = commands::default_command_services();
  // Launch at login writes the real XDG entry (under XDG_CONFIG_HOME), naming the desktop program
  // built beside this tool.
  std::error_code ignored;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  services.autostart = platform::make_xdg_autostart(
      "Torvel", (self.parent_path() / "../../src/app/torvel_voice").lexically_normal());
  auto dispatcher = std::make_unique<commands::Dispatcher>(
      std::move(services), [](const std::string& event, const std::string& payload) {
        std::lock_guard lock(devtool_output_lock());
        std::cerr << "event " << event << " " << payload << "\n";
      });
  auto& context = dispatcher->context();
  context.set_desktop(commands::minimal_desktop_services(context));
  auto state = devtool_dictation(platform);
  if (!state) return fail(state.error());
  commands::register_dictation(context, std::move(*state));
  context.set_managers_ready(true);
  return dispatcher;
}

void restore_after_devtool_dictation(commands::Dispatcher& dispatcher) {
  if (auto state = dispatcher.context().services().dictation) {
    dictation::restore_after_dictation(state->ports);
  }
}

Result<std::string> dispatch_and_wait(commands::Dispatcher& dispatcher, const std::string& name,
                                      const std::string& args_json) {
  std::promise<std::pair<bool, std::string>> answer;
  auto settled = answer.get_future();
  shell::Invocation call{name, args_json, "main",
                         shell::Responder(name, [&answer](bool ok, std::string text) {
                           answer.set_value({ok, std::move(text)});
                         })};
  if (!dispatcher.invoke(call)) return fail(shell::unknown_command_text(name));
  auto [ok, text] = settled.get();
  if (!ok) return fail(text);
  return text;
}

namespace {

struct Step {
  std::string name;
  std::string args_json = "{}";
};

constexpr std::string_view kUsage =
    "usage: torvel_devtool dispatch [--microphone-wav FILE] NAME ['ARGS_JSON'] "
    "[then NAME ['ARGS_JSON']]...";

Result<std::vector<Step>> parse_steps(Args args, DevtoolPlatform& platform) {
  std::size_t at = 0;
  if (at < args.size() && args[at] == "--microphone-wav") {
    if (at + 1 >= args.size()) return fail(std::string(kUsage), ErrorKind::InvalidInput);
    platform.microphone_wav = args[at + 1];
    at += 2;
  }
  std::vector<Step> steps;
  while (at < args.size()) {
    Step step{args[at++]};
    if (at < args.size() && args[at] != "then") step.args_json = args[at++];
    steps.push_back(std::move(step));
    if (at < args.size()) {
      if (args[at] != "then" || at + 1 >= args.size()) {
        return fail(std::string(kUsage), ErrorKind::InvalidInput);
      }
      ++at;
    }
  }
  if (steps.empty()) return fail(std::string(kUsage), ErrorKind::InvalidInput);
  return steps;
}

Result<void> dispatch_command(Args args) {
  DevtoolPlatform platform;
  auto steps = parse_steps(args, platform);
  if (!steps) return fail(steps.error());
  auto dispatcher = make_devtool_dispatcher(platform);
  if (!dispatcher) return fail(dispatcher.error());
  Result<void> outcome;
  for (const auto& step : *steps) {
    auto answer = dispatch_and_wait(**dispatcher, step.name, step.args_json);
    std::lock_guard lock(devtool_output_lock());
    if (!answer) {
      outcome = fail(answer.error());
      break;
    }
    std::cout << *answer << std::endl;
  }
  restore_after_devtool_dictation(**dispatcher);
  return outcome;
}

TORVEL_DEVTOOL_COMMAND("dispatch",
                       "[--microphone-wav FILE] NAME ['ARGS_JSON'] [then NAME ['ARGS_JSON']]...",
                       dispatch_command);

}  // namespace
}  // namespace torvel::devtool
