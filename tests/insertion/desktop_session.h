#pragma once

// Helpers for the tests that run on the X display of the test environment: the entry window to
// paste into, and the clipboard as xclip sees it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "fixtures/clipboard_managers.h"
#include "fixtures/private_display.h"
#include "fixtures/run_program.h"
#include "platform/clipboard.h"

namespace torvel::insertion {

// These tests move the keyboard focus and own the clipboard, so they get an X server of their
// own instead of sharing the test environment's display with tests running in parallel. It is
// started once per process and ends with this process: stopping it earlier would break the
// connections this process still holds.
inline bool private_display_started() {
  static const bool started = [] {
    if (!std::filesystem::exists("/usr/bin/xclip")) return false;
    // Its helpers stop at the process's exit; the server itself ends after the process.
    static testing::PrivateDisplay display;
    if (!display.start({.until_process_ends = true})) return false;
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    return true;
  }();
  return started;
}

#define TORVEL_REQUIRE_DISPLAY()                                \
  do {                                                          \
    if (!::torvel::insertion::private_display_started())        \
      GTEST_SKIP() << "needs /usr/bin/Xvfb and /usr/bin/xclip"; \
  } while (0)

// The GTK window with one entry; it takes the focus when shown.
class EntryWindow {
 public:
  // A password entry hides its text, as a password field does.
  // A second entry below the first one, ordinary or hiding its text, takes the focus on
  // "focus plain".
  enum class Below { Nothing, Plain, Password };
  explicit EntryWindow(const std::string& text, bool password = false,
                       Below below = Below::Nothing) {
    ChildProcessOptions options;
    options.program =
        std::filesystem::path(TORVEL_TEST_BUILD_DIR) / "tests/insertion/torvel_entry_window";
    options.arguments = {text};
    if (below != Below::Nothing) {
      options.arguments.insert(options.arguments.begin(),
                               below == Below::Plain ? "--plain-below" : "--password-below");
    }
    if (password) options.arguments.insert(options.arguments.begin(), "--password");
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    auto started = ChildProcess::start(std::move(options));
    if (!started) return;
    process_.emplace(std::move(*started));
    auto line = process_->stdout_pipe().read_line(std::chrono::seconds(60));
    if (line && *line && line->value().starts_with("ready ")) {
      window_ = std::stoull(line->value().substr(6));
    }
  }

  std::uint64_t window() const { return window_; }

  std::string ask(const std::string& command) {
    if (!process_ || !process_->stdin_pipe().write_line(command)) return "<gone>";
    auto line = process_->stdout_pipe().read_line(std::chrono::seconds(30));
    return line && *line ? **line : "<no answer>";
  }

  // The entry's text once it has stopped changing (a paste arrives asynchronously).
  std::string text() {
    std::string last = ask("text");
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::string now = ask("text");
      if (now == last) return now;
      last = now;
    }
    return last;
  }

  void close() {
    if (process_) process_->terminate(std::chrono::seconds(2));
    process_.reset();
  }

 private:
  std::optional<ChildProcess> process_;
  std::uint64_t window_ = 0;
};

// xclip waits for ever for an owner that never answers: bounded by timeout(1).
inline std::string xclip_get(const std::string& target) {
  testing::ProgramOptions options;
  options.args = {"20", "/usr/bin/xclip", "-selection", "clipboard", "-t", target, "-o"};
  return testing::run_program("/usr/bin/timeout", options).out;
}

// After a paste the earlier contents come back once the target has stopped reading the pasted
// ones: what `target` reads once it is `expected`, or what it reads after the limit.
inline std::string xclip_get_once(const std::string& target, const std::string& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string seen = xclip_get(target);
  while (seen != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = xclip_get(target);
  }
  return seen;
}

// The requests Torvel's clipboard answered, for a report: each one's target and asker, the
// application named as "the application".
inline std::string describe_requests(
    const std::vector<torvel::platform::ClipboardRequest>& requests, std::uint32_t application) {
  if (requests.empty()) return "none";
  std::string text;
  for (const auto& request : requests) {
    if (!text.empty()) text += ", ";
    text += request.target + " by ";
    text += request.client.pid == application && application != 0
                ? std::string("the application")
                : "process " + std::to_string(request.client.pid);
  }
  return text;
}

// Whether the clipboard offers `target` within the limit.
inline bool clipboard_offers(const std::string& target) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (xclip_get("TARGETS").find(target) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Puts data on the clipboard with xclip (which serves it until someone else takes it).
inline bool xclip_put(const std::string& target, const std::string& data) {
  if (!testing::serve_selection("clipboard", data, target)) return false;
  for (int i = 0; i < 100; ++i) {
    if (xclip_get("TARGETS").find(target) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace torvel::insertion
