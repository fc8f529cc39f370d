// torvel_devtool: drives Torvel's modules from a shell for tests and checks.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "command_registry.h"
#include "dictation/speech_model_load.h"

namespace torvel::devtool {

// The map is built on the first call, so code that registers a command during static
// initialisation, before main, finds it ready whatever the order of the source files.
std::map<std::string, CommandInfo, std::less<>>& command_table() {
  static std::map<std::string, CommandInfo, std::less<>> table;
  return table;
}

std::string read_stdin() {
  std::string data{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  return data;
}

// The first match wins and the next argument is its value, whatever it looks like: "--query --app"
// gives "--app". A name in last place has no value and counts as absent.
std::optional<std::string> option_value(Args args, std::string_view name) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return std::nullopt;
}

bool has_flag(Args args, std::string_view name) {
  for (const auto& arg : args) {
    if (arg == name) return true;
  }
  return false;
}

}  // namespace torvel::devtool

int main(int argc, char** argv) {
  using namespace torvel::devtool;
  std::ios::sync_with_stdio(false);
  auto& table = command_table();
  // The count is tested first because argv[1] is null without arguments. Exit code 2 marks wrong
  // usage, 1 a command that failed.
  if (argc < 2 || !table.contains(argv[1])) {
    std::cerr << "usage: torvel_devtool <command> [arguments]\ncommands:\n";
    for (const auto& [name, info] : table)
      std::cerr << "  " << name << " " << info.usage << "\n";
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  auto result = table.find(argv[1])->second.run(args);
  // With stdio syncing off, output may still sit in the buffer; flushing puts it ahead of the
  // error text and of end_process_if_a_model_loads.
  std::cout.flush();
  if (!result) std::cerr << result.error().message << "\n";
  const int code = result ? 0 : 1;
  // A dictation's model load may still be finishing on its own thread.
  torvel::dictation::end_process_if_a_model_loads(code);
  return code;
}
