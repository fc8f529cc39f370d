#pragma once

// A shell that serves the program's own built pages under the program's content rules, for
// desktop tests that run the pill, the mascot or the picker in a window of their own.

#include <string>
#include <utility>

#include "app/app_config.h"
#include "app/page_assets.h"
#include "shell/builder.h"

namespace torvel::app {

inline shell::ShellContext program_pages_context(const AppContext& context,
                                                 std::string identifier) {
  shell::ShellContext shell_context;
  shell_context.identifier = std::move(identifier);
  shell_context.product_name = "Torvel";
  shell_context.assets = asset_resolver(context.assets);
  shell_context.content_security_policy = context.config.content_security_policy;
  return shell_context;
}

}  // namespace torvel::app
