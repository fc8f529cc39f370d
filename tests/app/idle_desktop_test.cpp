// The program at rest on a private display: once the pill has been shown and hidden, and while the
// pages hear of the controller now and then as its poll tells them, the window layer goes quiet
// when the pages have settled instead of working on. A see-through window that showed nothing
// used to picture its unchanged page again and again, keeping the main thread busy for good.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/app_config.h"
#include "app/apply_settings.h"
#include "app/desktop_runtime.h"
#include "core/log.h"
#include "fixtures/temp_data_folder.h"
#include "fixtures/thread_switches.h"
#include "gtk_main_thread.h"
#include "gtk_test_display.h"
#include "program_pages.h"
#include "shell/builder.h"

namespace torvel::app {
namespace {

using namespace std::chrono_literals;
using settings::AppSettings;
using testing::on_main;

OverlayDictationState in_state(std::string state) {
  OverlayDictationState dictation;
  dictation.state = std::move(state);
  return dictation;
}

TEST(IdleDesktop, WindowLayerGoesQuietOnceTheHiddenPillsPageHasSettled) {
  auto display = testing::gtk_test_display();
  if (!display) GTEST_SKIP() << display.error().message;
  testing::TempDataFolder folder;
  ASSERT_TRUE(install_log_file(folder.file("torvel.log")).has_value());
  AppContext context = build_app_context();
  shell::ShellContext shell_context = program_pages_context(context, "torvel.idle.test");

  std::thread script;
  shell::ShellHandlers handlers;
  PagesLoaded pages;
  handlers.invoke = pages.watcher();
  handlers.setup = [&](shell::App& app) -> Result<void> {
    script = std::thread([&, &app = app] {
      ExitAtEnd exit_at_end{app};
      std::shared_ptr<DesktopRuntime> runtime = testing::start_runtime_on_main(app);
      ASSERT_TRUE(runtime);
      ASSERT_TRUE(eventually([&] { return pages.both(); }));
      (void)apply_settings_to_runtime(*runtime, AppSettings{}, in_state("Listening"), false, {});
      std::this_thread::sleep_for(500ms);  // shown for a moment, as after a short dictation
      (void)apply_settings_to_runtime(*runtime, AppSettings{}, in_state("Idle"), false, {});
      // The controller's polls: every page hears of the state, the hidden pill's too.
      for (int poll = 0; poll < 3; ++poll) {
        on_main(app, [&] { app.emit_all("controller-changed-event", R"({"controller":null})"); });
        std::this_thread::sleep_for(300ms);
      }
      // Settled: two seconds in which the main thread wakes a few dozen times at most (it woke
      // thousands of times a second while it pictured the hidden page). Waited for, not assumed.
      long last = 0;
      const bool quiet = eventually(
          [&] {
            const long before = testing::thread_switches(getpid()).value_or(0);
            std::this_thread::sleep_for(2s);
            last = testing::thread_switches(getpid()).value_or(0) - before;
            return last < 400;
          },
          90s);
      EXPECT_TRUE(quiet) << "the main thread was switched " << last << " times in 2 s";

      app.state().manage(runtime);
      runtime.reset();
    });
    return {};
  };
  auto outcome = shell::run_gtk_app(std::move(shell_context), {}, handlers);
  if (script.joinable()) script.join();
  uninstall_log_sink();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(outcome->fatal.has_value());
}

}  // namespace
}  // namespace torvel::app
