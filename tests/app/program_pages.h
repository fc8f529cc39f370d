#pragma once

// A shell that serves the program's own built pages under the program's content rules, for
// desktop tests that run the pill, the mascot or the picker in a window of their own.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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

// The pill's and the mascot's pages ask for their state once loaded; events sent to them before
// that would be missed.
struct PagesLoaded {
  std::atomic<bool> overlay{false};
  std::atomic<bool> mascot{false};
  bool both() const { return overlay && mascot; }
  shell::InvokeHandler watcher() {
    return [this](shell::App&, shell::Invocation& call) {
      if (call.command == "load_overlay_state") overlay = true;
      if (call.command == "load_mascot_state") mascot = true;
      return false;
    };
  }
};

// Ends the program however the test's script ends (a failed assertion returns early).
struct ExitAtEnd {
  shell::App& app;
  ~ExitAtEnd() { app.request_exit(0); }
};

// Whether a condition came true within `limit`, polled every 50 ms.
template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

}  // namespace torvel::app
