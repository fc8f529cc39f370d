// A see-through window asked to show (and take the focus) while its page is still loading, as the
// recipe picker is on its first opening: it comes up once its page has loaded, and the web
// process that it shares with the main window lives on. One hidden again before its page loaded
// stays hidden. Runs only with a display.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "app/app_config.h"
#include "e2e/page_bridge.h"
#include "fixtures/private_display.h"
#include "shell/builder.h"

namespace torvel::shell {
namespace {

// Whether the display shows a window of that title.
bool shown_on_display(const std::string& title) {
  return !testing::run_on_display(std::getenv("DISPLAY"), "xdotool",
                                  {"search", "--onlyvisible", "--name", "^" + title + "$"})
              .value_or("")
              .empty();
}

std::string page(const std::string& script) {
  return R"(<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>Page</title>
<script type="module" src="/)" +
         script + R"("></script></head><body><div id="root"></div></body></html>)";
}

// After the page side of the bridge (page_bridge.h).
const std::string kMainScript = testing::kPageBridgeScript + R"(
listeners.set('still-there', [() => invoke('report', { main: 'alive' })]);
invoke('report', { main_ready: true });
)";
const std::string kBubbleScript = testing::kPageBridgeScript + R"(
invoke('report', { bubble: 'loaded' });
)";

WindowConfig see_through(std::string label) {
  WindowConfig config;
  config.title = "See-through " + label;
  config.label = std::move(label);
  config.page = "bubble.html";
  config.size = {360, 330};
  config.resizable = false;
  config.decorations = false;
  config.transparent = true;
  config.always_on_top = true;
  config.visible = false;
  config.focused = true;
  config.skip_taskbar = true;
  return config;
}

TEST(SeeThroughWindow, ShownWhileItsPageLoadsItComesUpOnceLoadedAndThePagesLiveOn) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  auto context = testing::test_page_context("com.torvel.see.through.test", "Main");
  context.assets = [](std::string_view path) -> Result<SchemeResponse> {
    if (path == "/main.js") return SchemeResponse{kMainScript, "text/javascript"};
    if (path == "/bubble.js") return SchemeResponse{kBubbleScript, "text/javascript"};
    if (path == "/bubble.html") return SchemeResponse{page("bubble.js"), "text/html"};
    return SchemeResponse{page("main.js"), "text/html"};
  };

  std::map<std::string, nlohmann::json> reports;
  bool asked_is_visible = false;
  int main_loads = 0;
  guint timeout = 0;
  guint poll = 0;
  ShellHandlers handlers;
  handlers.setup = [&](App& app) -> Result<void> {
    auto bubble = app.create_window(see_through("bubble"));
    if (!bubble) return fail(bubble.error());
    if (auto shown = (*bubble)->show(); !shown) return shown;
    if (auto focused = (*bubble)->set_focus(); !focused) return focused;
    // Asked to show, it counts as shown: a toggle now hides it.
    asked_is_visible = (*bubble)->is_visible().value_or(false);

    auto ghost = app.create_window(see_through("ghost"));
    if (!ghost) return fail(ghost.error());
    if (auto shown = (*ghost)->show(); !shown) return shown;
    if (auto hidden = (*ghost)->hide(); !hidden) return hidden;

    timeout = testing::exit_after(app, 120);
    return {};
  };
  handlers.invoke = [&](App& app, Invocation& call) {
    if (call.command != "report") return false;
    const auto args = nlohmann::json::parse(call.args_json);
    for (const auto& [key, value] : args.items())
      reports[key] = value;
    if (args.contains("main_ready")) ++main_loads;
    call.responder.resolve("null");
    // Once both pages run (either may load first on a busy machine), the main window's page is
    // asked whether it is still there: it answers only while the shared web process runs.
    const bool now_both = (args.contains("bubble") && call.window_label == "bubble" &&
                           reports.contains("main_ready")) ||
                          (args.contains("main_ready") && reports.contains("bubble"));
    if (now_both) app.emit_all("still-there", "null");
    if (args.contains("main") && reports.contains("bubble")) {
      // The bubble comes up once its page has loaded; the ghost stays hidden.
      poll = g_timeout_add(
          100,
          [](gpointer data) -> gboolean {
            auto* app = static_cast<App*>(data);
            if (!shown_on_display("See-through bubble")) return G_SOURCE_CONTINUE;
            app->request_exit(shown_on_display("See-through ghost") ? 4 : 0);
            return G_SOURCE_REMOVE;
          },
          &app);
    }
    return true;
  };

  auto outcome = run_gtk_app(std::move(context), {}, std::move(handlers));
  testing::remove_timer(timeout);
  testing::remove_timer(poll);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_FALSE(outcome->fatal.has_value()) << outcome->fatal->message;
  EXPECT_NE(outcome->exit_code, 4) << "the window hidden before its page loaded came up";
  EXPECT_NE(outcome->exit_code, testing::kTimedOut)
      << "the pages did not report, or the window did not show";
  EXPECT_EQ(reports["bubble"], "loaded");
  EXPECT_EQ(reports["main"], "alive");
  EXPECT_EQ(main_loads, 1) << "the main page loaded again: the shared web process ended";
  EXPECT_TRUE(asked_is_visible);
}

}  // namespace
}  // namespace torvel::shell
