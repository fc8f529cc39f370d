// dispatch NAME ['ARGS_JSON']: runs the real command dispatcher without a display (the data folder
// from the environment) and prints the answer as one JSON line; each emitted event goes to
// standard error as "event <name> <payload>". A rejection is printed on standard error and the
// program exits with 1.

#include <filesystem>
#include <future>
#include <iostream>

#include "command_registry.h"
#include "commands/minimal_desktop.h"
#include "devtool_dispatcher.h"
#include "platform/autostart.h"
#include "shell/bridge.h"

namespace torvel::devtool {

std::mutex& devtool_output_lock() {
  static std::mutex output;
  return output;
}

std::unique_ptr<commands::Dispatcher> make_devtool_dispatcher() {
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
  context.set_managers_ready(true);
  return dispatcher;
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

Result<void> dispatch_command(Args args) {
  if (args.empty()) return fail("usage: torvel_devtool dispatch NAME ['ARGS_JSON']");
  auto dispatcher = make_devtool_dispatcher();
  auto answer = dispatch_and_wait(*dispatcher, args[0], args.size() > 1 ? args[1] : "{}");
  std::lock_guard lock(devtool_output_lock());
  if (!answer) return fail(answer.error());
  std::cout << *answer << "\n";
  return {};
}

TORVEL_DEVTOOL_COMMAND("dispatch", "NAME ['ARGS_JSON']", dispatch_command);

}  // namespace
}  // namespace torvel::devtool
