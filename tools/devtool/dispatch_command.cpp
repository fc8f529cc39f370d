// dispatch NAME ['ARGS_JSON']: runs the real command dispatcher without a display (fake platform,
// the data folder from the environment) and prints the answer as one JSON line; each emitted
// event goes to standard error as "event <name> <payload>". A rejection is printed on standard
// error and the program exits with 1.

#include <future>
#include <iostream>
#include <mutex>

#include "command_registry.h"
#include "commands/dispatcher.h"
#include "commands/minimal_desktop.h"
#include "platform/fake/fakes.h"
#include "shell/bridge.h"

namespace torvel::devtool {
namespace {

Result<void> dispatch_command(Args args) {
  if (args.empty()) return fail("usage: torvel_devtool dispatch NAME ['ARGS_JSON']");
  static std::mutex output;
  auto services = commands::default_command_services();
  services.autostart = std::make_shared<platform::FakeAutostart>();
  commands::Dispatcher dispatcher(std::move(services),
                                  [](const std::string& event, const std::string& payload) {
                                    std::lock_guard lock(output);
                                    std::cerr << "event " << event << " " << payload << "\n";
                                  });
  auto& context = dispatcher.context();
  context.set_desktop(commands::minimal_desktop_services(context));
  context.set_managers_ready(true);

  std::promise<std::pair<bool, std::string>> answer;
  auto settled = answer.get_future();
  shell::Invocation call{args[0], args.size() > 1 ? args[1] : "{}", "main",
                         shell::Responder(args[0], [&answer](bool ok, std::string text) {
                           answer.set_value({ok, std::move(text)});
                         })};
  if (!dispatcher.invoke(call)) return fail(shell::unknown_command_text(args[0]));
  auto [ok, text] = settled.get();
  std::lock_guard lock(output);
  if (!ok) return fail(text);
  std::cout << text << "\n";
  return {};
}

TORVEL_DEVTOOL_COMMAND("dispatch", "NAME ['ARGS_JSON']", dispatch_command);

}  // namespace
}  // namespace torvel::devtool
