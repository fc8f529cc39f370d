// The program's pages share one web process. When it ends (a crash, the memory limit), every
// page is loaded again in a new one rather than left blank. Runs only with a display.

#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/page_bridge.h"
#include "shell/builder.h"

namespace torvel::shell {
namespace {

// This process's children whose name is WebKit's web process.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  // Names in /proc that are not numbers, such as "self", give 0 from atoi and are skipped by the
  // check below.
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    // A process may end between the listing and this read. The line then stays empty, no
    // parentheses are found and the entry is skipped.
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...
    const auto open = line.find('(');
    // A process name may itself contain parentheses, so the last one in the line is what closes
    // it.
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    // Four characters on from the closing parenthesis skip a space, the one-letter state and
    // another space: in "12 (name) S 34 ..." atoi starts at 34.
    const pid_t parent = static_cast<pid_t>(std::atoi(line.c_str() + close + 4));
    // Linux keeps 15 characters of a process name, so "WebKitWebProcess" reads as
    // "WebKitWebProces". The parent check leaves out web processes that other programs started.
    if (parent == getpid() && comm.starts_with("WebKitWebProces")) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

std::string page(const std::string& script) {
  return R"(<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>Page</title>
<script type="module" src="/)" +
         script + R"("></script></head><body><div id="root"></div></body></html>)";
}

// The script runs once per page load, so the number of reports from a window is the number of
// times its page was loaded.
const std::string kMainScript = testing::kPageBridgeScript + R"(
invoke('report', { window: 'main' });
)";
const std::string kSecondScript = testing::kPageBridgeScript + R"(
invoke('report', { window: 'second' });
)";

TEST(WebProcessRestart, EveryPageIsLoadedAgainWhenTheSharedWebProcessEnds) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  auto context = testing::test_page_context("com.torvel.web.process.restart.test", "Main");
  context.assets = [](std::string_view path) -> Result<SchemeResponse> {
    if (path == "/main.js") return SchemeResponse{kMainScript, "text/javascript"};
    if (path == "/second.js") return SchemeResponse{kSecondScript, "text/javascript"};
    if (path == "/second.html") return SchemeResponse{page("second.js"), "text/html"};
    return SchemeResponse{page("main.js"), "text/html"};
  };

  std::map<std::string, int> loads;
  bool killed = false;
  guint timeout = 0;
  ShellHandlers handlers;
  handlers.setup = [&](App& app) -> Result<void> {
    WindowConfig second;
    second.title = "Second";
    second.label = "second";
    second.page = "second.html";
    second.size = {300, 200};
    auto created = app.create_window(second);
    if (!created) return fail(created.error());
    timeout = testing::exit_after(app, 180);
    return {};
  };
  handlers.invoke = [&](App& app, Invocation& call) {
    if (call.command != "report") return false;
    const auto args = nlohmann::json::parse(call.args_json);
    ++loads[args.value("window", "")];
    call.responder.resolve("null");
    // Both first reports must be in before the kill, or a page still on its first load could not
    // be told from one loaded again.
    if (!killed && loads["main"] == 1 && loads["second"] == 1) {
      // Both pages run in one web process: end it as a crash would.
      const auto processes = web_processes();
      // The size is checked first, so front() is not reached on an empty list. `killed` turns true
      // only if the signal was sent.
      killed = processes.size() == 1 && kill(processes.front(), SIGKILL) == 0;
      if (!killed) app.request_exit(5);
    } else if (killed && loads["main"] == 2 && loads["second"] == 2) {
      // The counts must match exactly: if one page loaded a third time before the other's second,
      // this would no longer match and the timer would end the run with kTimedOut.
      app.request_exit(0);
    }
    return true;
  };

  auto outcome = run_gtk_app(std::move(context), {}, std::move(handlers));
  testing::remove_timer(timeout);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_FALSE(outcome->fatal.has_value()) << outcome->fatal->message;
  EXPECT_NE(outcome->exit_code, 5) << "the two pages did not share one web process";
  EXPECT_EQ(outcome->exit_code, 0)
      << "main loaded " << loads["main"] << " times, second " << loads["second"] << " times";
}

}  // namespace
}  // namespace torvel::shell
