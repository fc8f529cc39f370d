#pragma once

// torvel_devtool subcommands register themselves here; each lives in its own file in this folder.
// A command prints JSON to standard output; on failure it returns the error, which main prints to
// standard error before exiting with 1.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel::devtool {

// The arguments after the subcommand's name.
using Args = std::span<const std::string>;
using CommandFn = std::function<Result<void>(Args)>;

struct CommandInfo {
  std::string usage;
  CommandFn run;
};

std::map<std::string, CommandInfo, std::less<>>& command_table();

struct CommandRegistrar {
  CommandRegistrar(std::string name, std::string usage, CommandFn run) {
    command_table().emplace(std::move(name), CommandInfo{std::move(usage), std::move(run)});
  }
};

// Reads all of standard input as bytes.
std::string read_stdin();

// Returns the value after `--name` in args, or nothing.
std::optional<std::string> option_value(Args args, std::string_view name);
bool has_flag(Args args, std::string_view name);

}  // namespace torvel::devtool

#define TORVEL_DEVTOOL_CONCAT_INNER(a, b) a##b
#define TORVEL_DEVTOOL_CONCAT(a, b) TORVEL_DEVTOOL_CONCAT_INNER(a, b)
#define TORVEL_DEVTOOL_COMMAND(name, usage, fn)                                          \
  static const ::torvel::devtool::CommandRegistrar TORVEL_DEVTOOL_CONCAT(registrar_, \
                                                                         __LINE__){name, usage, fn}
