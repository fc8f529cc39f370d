// ipc-bindings: prints the front end's TypeScript bindings, generated from the command registry.

#include <iostream>

#include "command_registry.h"
#include "ipc/type_registry.h"

namespace torvel::devtool {
namespace {

Result<void> ipc_bindings(Args) {
  std::cout << ipc::typescript_bindings(ipc::build_ipc_registry());
  return {};
}

TORVEL_DEVTOOL_COMMAND("ipc-bindings", "(TypeScript bindings of the command registry)",
                       ipc_bindings);

}  // namespace
}  // namespace torvel::devtool
