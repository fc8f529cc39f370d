// One command through the real web view: the page calls a command, gets its answer, receives an
// event, and an unknown command is rejected. Runs only with a display.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_config.h"
#include "e2e/page_bridge.h"
#include "shell/bridge.h"
#include "shell/builder.h"

namespace torvel::shell {
namespace {

constexpr const char* kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Bridge</title>
<script type="module" src="/bridge.js"></script></head><body><div id="root"></div></body></html>)";

// After the page side of the bridge (page_bridge.h).
const std::string kScript = testing::kPageBridgeScript + R"(
listeners.set('test-event', [(payload) => invoke('report', { event: payload })]);
listeners.set('page-event', [(payload) => invoke('report', { pageEvent: payload })]);
invoke('plugin:event|emit_to', { target: 'main', event: 'page-event', payload: [1, 'two'] });
invoke('ping', { n: 41 }).then(
  (value) => invoke('report', { result: value }),
  (error) => invoke('report', { error: String(error) }));
invoke('no_such_command').catch((error) => invoke('report', { unknown: String(error) }));
// Leaving the program's pages is refused: the page stays where it is.
location.href = 'http://127.0.0.1:9/';
setTimeout(() => invoke('report', { location: location.href }), 500);
)";

TEST(WebKitBridge, CommandAnswersAndEventsReachThePage) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";

  ShellContext context;
  context.identifier = "com.torvel.bridge.test";
  context.product_name = "Torvel";
  WindowConfig window;
  window.label = "main";
  window.page = "index.html";
  window.title = "Bridge";
  window.size = {400, 300};
  context.windows = {window};
  context.content_security_policy = app::build_app_config().content_security_policy;
  context.assets = [](std::string_view path) -> Result<SchemeResponse> {
    if (path == "/bridge.js") return SchemeResponse{kScript, "text/javascript"};
    return SchemeResponse{kPage, "text/html"};
  };

  std::map<std::string, nlohmann::json> reports;
  guint timeout = 0;
  ShellHandlers handlers;
  handlers.setup = [&](App& app) -> Result<void> {
    timeout = testing::exit_after(app, 30);
    return {};
  };
  handlers.invoke = [&](App& app, Invocation& call) {
    // The arguments are parsed before the command is looked at, and parse throws on invalid JSON.
    // So args_json has to hold valid JSON even for `no_such_command`, which the page calls without
    // arguments.
    const auto args = nlohmann::json::parse(call.args_json);
    if (call.command == "ping") {
      EXPECT_EQ(call.window_label, "main");
      // The page sends 41, so it gets {"n":42} back and reports that as `result`.
      call.responder.resolve(nlohmann::json{{"n", args["n"].get<int>() + 1}}.dump());
      // The page's listener for this event sends the payload back as `event`, which shows that it
      // arrived.
      app.emit_all("test-event", R"({"hello":"world"})");
      return true;
    }
    if (call.command == "report") {
      // Reports are merged by key, so the same key reported twice counts once towards the total
      // below.
      for (const auto& [key, value] : args.items())
        reports[key] = value;
      call.responder.resolve("null");
      // The five keys are `result`, `event`, `pageEvent`, `unknown` and `location`, in whatever
      // order they come. If ping were rejected, `error` would take the place of `result`: the loop
      // would still end with 0, but the check of `result` would fail.
      if (reports.size() == 5) app.request_exit(0);
      return true;
    }
    // False means the command was not handled here. For `no_such_command` the page's promise is
    // then rejected with the "not found" text checked below.
    return false;
  };

  auto outcome = run_gtk_app(std::move(context), {}, std::move(handlers));
  testing::remove_timer(timeout);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_FALSE(outcome->fatal.has_value());
  EXPECT_EQ(outcome->exit_code, 0) << "the page did not report everything in time";
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces. If `result` was not reported, operator[] adds a null, so the comparison fails rather
  // than throws.
  EXPECT_EQ(reports["result"], (nlohmann::json{{"n", 42}}));
  EXPECT_EQ(reports["event"], (nlohmann::json{{"hello", "world"}}));
  EXPECT_EQ(reports["unknown"], "command no_such_command not found");
  // The page reports this 500 ms after it tried to leave, so the address shows that it stayed and
  // that its script still runs.
  EXPECT_EQ(reports["location"], "torvel://app/index.html");
  // Neither element is a pair that starts with a string, so this list builds a JSON array, while
  // the braces around "n" and 42 above build an object.
  EXPECT_EQ(reports["pageEvent"], (nlohmann::json{1, "two"}));
}

// A task handed over from another thread runs on the main thread even while no loop runs yet (a
// plugin's start, before the event loop): not right away on the thread that handed it over.
TEST(WebKitBridge, TasksFromAnotherThreadRunOnTheMainThreadBeforeTheLoopToo) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  ShellContext context;
  context.identifier = "com.torvel.main-thread.test";
  context.product_name = "Torvel";
  context.assets = [](std::string_view) -> Result<SchemeResponse> {
    return SchemeResponse{"", "text/plain"};
  };
  const std::thread::id main_thread = std::this_thread::get_id();
  // Stays empty if the task does not run, which the test tells apart from a run on the wrong
  // thread.
  std::optional<std::thread::id> ran_on;
  Plugin early;
  early.name = "early";
  early.setup = [&](App& app) -> Result<PluginStart> {
    std::thread other([&] {
      app.run_on_main([&] {
        ran_on = std::this_thread::get_id();
        app.request_exit(0);
      });
    });
    // The main thread blocks here until the other thread is done, so run_on_main has to return
    // without waiting for the task; otherwise the two would wait for each other. It also means the
    // task was handed over before this setup returns.
    other.join();
    return PluginStart::Continue;
  };
  guint timeout = 0;
  ShellHandlers handlers;
  handlers.setup = [&](App& app) -> Result<void> {
    // If the task is lost, nothing else asks for an exit, so this timer ends the run with
    // kTimedOut.
    timeout = testing::exit_after(app, 30);
    return {};
  };
  std::vector<Plugin> plugins;
  plugins.push_back(std::move(early));
  auto outcome = run_gtk_app(std::move(context), std::move(plugins), std::move(handlers));
  testing::remove_timer(timeout);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  // Checked before the dereference below, since an empty optional must not be read.
  ASSERT_TRUE(ran_on.has_value());
  EXPECT_EQ(*ran_on, main_thread);
  // Zero comes from the task's own request_exit, so the loop ended because the task ran and not
  // because of the timer.
  EXPECT_EQ(outcome->exit_code, 0);
}

}  // namespace
}  // namespace torvel::shell
