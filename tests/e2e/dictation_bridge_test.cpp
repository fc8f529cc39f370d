// One whole dictation from a page through the real web view, bridge and dispatcher, wired to the
// desktop runtime as the program wires them: the page calls start_dictation, speech is played
// into the private sound server's null output, the page calls stop_dictation with commit, and the
// text lands in the GTK entry that had the focus at the start. Runs only where the private
// desktop can be started.

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/app_config.h"
#include "app/command_wiring.h"
#include "app/embedded_assets.h"
#include "app/handlers.h"
#include "app/runtime_commands.h"
#include "commands/dispatcher.h"
#include "core/log.h"
#include "core/thread.h"
#include "e2e/dictation_session.h"
#include "e2e/page_bridge.h"
#include "platform/credential_store.h"
#include "platform/fake/fake_credential_store.h"
#include "shell/builder.h"

namespace torvel::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Dictation</title>
<script type="module" src="/dictation.js"></script></head><body><div id="root"></div></body></html>)";

// After the page side of the bridge (page_bridge.h). `prepare` and `speak` are the test's own
// commands: the entry window takes the focus, then the speech is played.
const std::string kScript = testing::kPageBridgeScript + R"(
const states = [];
const debug = [];
const note = (list, value) => { if (value && list[list.length - 1] !== value) list.push(value); };
listeners.set('controller-changed-event', [(p) => note(states, p.controller.state)]);
listeners.set('setup-changed-event', [(p) => note(states, p.snapshot.controller.state)]);
listeners.set('debug-changed-event', [(p) => note(debug, p.debug.state)]);
(async () => {
  try {
    await invoke('prepare', {});
    const started = await invoke('start_dictation', {});
    await invoke('speak', {});
    const stopped = await invoke('stop_dictation', { commit: true });
    const last = stopped.controller.lastTranscript;
    await invoke('report', { started: started.controller.state, stopped: stopped.controller.state,
                             text: last ? last.text : null, history: stopped.history.length,
                             states, debug });
  } catch (error) {
    await invoke('report', { error: String(error) });
  }
})();
)";

TEST(DictationBridge, StartAndCommittedStopFromAPagePasteIntoTheFocusedWindow) {
  testing::DictationDesktop desktop;
  if (auto started = desktop.start(false); !started) GTEST_SKIP() << started.error().message;
  const auto& folder = desktop.folder();
  ASSERT_TRUE(install_log_file(folder.file("Torvel/logs/torvel.log")).has_value());
  // The key check reads the credential store on the main thread: no keyring on this bus.
  auto previous_store =
      platform::use_credential_store(std::make_shared<platform::FakeCredentialStore>());

  auto context = testing::test_page_context("com.torvel.dictation.bridge.test", "Dictation");
  // The tray shows the program's icon.
  context.default_window_icon = default_window_icon();
  // The overlay and mascot windows load the program's own pages.
  context.assets = [](std::string_view path) -> Result<shell::SchemeResponse> {
    if (path == "/dictation.js") return shell::SchemeResponse{kScript, "text/javascript"};
    if (path == "/" || path == "/index.html") return shell::SchemeResponse{kPage, "text/html"};
    auto served = serve_asset(embedded_assets(), path);
    if (!served) return fail(served.error());
    return shell::SchemeResponse{std::move(served->bytes), std::move(served->content_type)};
  };

  auto dispatcher = std::make_shared<commands::Dispatcher>(app_command_services());
  const DesktopServices services = default_desktop_services(&dispatcher->context());
  std::optional<insertion::EntryWindow> entry;
  std::vector<NamedThread> helpers;
  std::mutex reports_mutex;
  nlohmann::json reports;
  guint timeout = 0;

  shell::ShellHandlers handlers;
  handlers.setup = [&](shell::App& app) -> Result<void> {
    connect_commands(*dispatcher, app);
    auto set_up = setup_app(app, services);
    if (!set_up) return set_up;
    connect_runtime_commands(*dispatcher, app);
    timeout = g_timeout_add_seconds(
        300,
        [](gpointer data) -> gboolean {
          static_cast<shell::App*>(data)->request_exit(3);
          return G_SOURCE_REMOVE;
        },
        &app);
    return {};
  };
  // Blocking steps run off the main thread, so the page and the program keep running meanwhile.
  auto off_main = [&helpers](shell::Invocation& call, std::function<bool()> step) {
    auto responder = std::make_shared<shell::Responder>(std::move(call.responder));
    auto thread = spawn_named_thread("Test.Dictation.Step", [responder, step = std::move(step)] {
      if (step()) {
        responder->resolve("null");
      } else {
        responder->reject("test step failed");
      }
    });
    if (thread) helpers.push_back(std::move(*thread));
  };
  handlers.invoke = [&](shell::App& app, shell::Invocation& call) {
    if (call.command == "prepare") {
      // It takes the focus itself, and says so, once shown (there is no window manager here).
      off_main(call, [&] {
        entry.emplace("");
        return entry->window() != 0;
      });
      return true;
    }
    if (call.command == "speak") {
      off_main(call, [&] {
        const bool played = desktop.speak();
        // The null output hands its monitor the sound in blocks of about two seconds.
        std::this_thread::sleep_for(4s);
        return played;
      });
      return true;
    }
    if (call.command == "report") {
      {
        std::lock_guard lock(reports_mutex);
        reports = nlohmann::json::parse(call.args_json);
      }
      call.responder.resolve("null");
      app.request_exit(0);
      return true;
    }
    return dispatcher->invoke(call);
  };

  std::vector<shell::Plugin> plugins;
  plugins.push_back({.name = "desktop-runtime", .on_exit = [](shell::App& app) {
                       if (auto runtime = app.state().get<DesktopRuntime>()) runtime->release();
                     }});
  auto outcome = shell::run_gtk_app(std::move(context), std::move(plugins), std::move(handlers));
  if (timeout != 0) g_source_remove(timeout);
  for (auto& helper : helpers)
    (void)helper.join();
  platform::use_credential_store(previous_store);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_FALSE(outcome->fatal.has_value()) << outcome->fatal->message;
  ASSERT_EQ(outcome->exit_code, 0) << "the page did not finish in time\n" << desktop.log();

  std::lock_guard lock(reports_mutex);
  ASSERT_FALSE(reports.contains("error")) << reports["error"] << "\n" << desktop.log();
  ASSERT_TRUE(reports.contains("stopped")) << reports.dump() << "\n" << desktop.log();
  EXPECT_EQ(reports["started"], "Listening") << reports.dump();
  EXPECT_EQ(reports["stopped"], "Idle") << reports.dump();
  EXPECT_EQ(reports["text"], "hello world.");
  EXPECT_EQ(reports["history"], 1);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->text(), "hello world.");
  EXPECT_EQ(desktop.history_texts(), std::vector<std::string>{"hello world."});
  // The pages heard the dictation go from Listening to Idle, and its record through its stages.
  const auto& states = reports["states"];
  ASSERT_FALSE(states.empty()) << reports.dump();
  EXPECT_EQ(states.back(), "Idle") << reports.dump();
  EXPECT_NE(std::find(states.begin(), states.end(), "Listening"), states.end()) << reports.dump();
  const auto& debug = reports["debug"];
  ASSERT_FALSE(debug.empty()) << reports.dump();
  EXPECT_EQ(debug.front(), "listening") << reports.dump();
  EXPECT_EQ(debug.back(), "completed") << reports.dump();
  uninstall_log_sink();
}

}  // namespace
}  // namespace torvel::app
