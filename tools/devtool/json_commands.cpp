// json-read: reads standard input with the strict JSON reader and prints it back compact.

#include <iostream>

#include "command_registry.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace torvel::devtool {
namespace {

Result<void> json_read(Args) {
  auto value = json::parse(read_stdin());
  if (!value) return fail(value.error());
  std::cout << json::to_string(*value) << "\n";
  return {};
}

TORVEL_DEVTOOL_COMMAND("json-read", "< document.json", json_read);

}  // namespace
}  // namespace torvel::devtool
