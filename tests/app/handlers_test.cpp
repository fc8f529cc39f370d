#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_config.h"
#include "app/handlers.h"
#include "commands/minimal_desktop.h"
#include "core/log.h"
#include "fixtures/temp_data_folder.h"
#include "history/start_check.h"
#include "settings/settings_store.h"
#include "shell/fake/fake_app.h"

namespace torvel::app {
namespace {

using shell::FakeApp;
using shell::WindowEvent;
using shell::WindowEventKind;

class Handlers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_log_file(folder_.file("torvel.log")).has_value());
    tray_notification_shown().store(false);
    app_.create_window(build_app_config().main_window);
  }
  void TearDown() override {
    // A setup's check of the history runs beside it and logs into the folder.
    (void)history::wait_for_history_check();
    uninstall_log_sink();
  }

  // The messages of the log, without their date, time, target and level.
  std::vector<std::string> messages() const {
    std::vector<std::string> lines;
    std::istringstream in(folder_.read("torvel.log"));
    for (std::string line; std::getline(in, line);) {
      const std::string marker = "][torvel_shell_lib::diagnostics][INFO] ";
      const auto at = line.find(marker);
      lines.push_back(at == std::string::npos ? line : line.substr(at + marker.size()));
    }
    return lines;
  }

  WindowEvent close_main(const CloseToTrayReader& reader = read_close_to_tray) {
    WindowEvent event{WindowEventKind::CloseRequested};
    handle_window_event(app_, *app_.window("main"), event, reader);
    return event;
  }

  // Sets the program up with services that note each way the audio and media come back, the
  // tray's own unmuting too when `tray_unmutes`.
  void set_up_noting_restores(bool tray_unmutes) {
    app_.icon = default_window_icon();
    DesktopServices services = services_;
    services.threads.restore_after_dictation = [this] {
      steps_.push_back("media resumed, unmuted");
    };
    services.threads.restore_system_audio = [this] { steps_.push_back("unmuted"); };
    if (tray_unmutes) services.restore_system_audio = [this] { steps_.push_back("tray unmuted"); };
    ASSERT_TRUE(setup_app(app_, services).has_value());
  }

  testing::TempDataFolder folder_;
  FakeApp app_;
  std::vector<std::string> steps_;
  // No dictation threads; the saved settings are the defaults.
  int audio_restored_ = 0;
  DesktopServices services_{
      .load_settings =
          [] { return Result<settings::AppSettings>(settings::default_app_settings()); },
      .restore_system_audio = [this] { ++audio_restored_; }};
};

TEST_F(Handlers, ClosingMainTwiceHidesBothTimesWithOneNotice) {
  EXPECT_TRUE(close_main().prevent_close);
  EXPECT_TRUE(close_main().prevent_close);
  EXPECT_FALSE(app_.fake_window("main")->visible);
  ASSERT_EQ(app_.fake_notifier.shown.size(), 1u);
  EXPECT_EQ(app_.fake_notifier.shown[0].first, "Torvel is still running");
  EXPECT_EQ(app_.fake_notifier.shown[0].second,
            "Use the tray icon to reopen Torvel or quit completely.");
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "main window close requested; preventing close and hiding to tray",
                            "tray notification shown",
                            "main window close requested; preventing close and hiding to tray",
                            "tray notification already shown; skipping duplicate"}));
  EXPECT_TRUE(app_.exit_codes.empty());
}

TEST_F(Handlers, FailedNoticeIsWarnedOnceAndNotRetried) {
  app_.fake_notifier.failure = "no notification service";
  close_main();
  close_main();
  EXPECT_EQ(app_.fake_notifier.shown.size(), 1u);
  const std::string log = folder_.read("torvel.log");
  EXPECT_NE(log.find("[torvel_shell_lib][WARN] failed to show tray notification: no notification "
                     "service"),
            std::string::npos);
  EXPECT_NE(log.find("tray notification already shown; skipping duplicate"), std::string::npos);
}

TEST_F(Handlers, CloseToTrayOffExitsWithoutNotice) {
  const auto event = close_main([](shell::App&) { return std::optional<bool>(false); });
  EXPECT_FALSE(event.prevent_close);
  EXPECT_EQ(app_.exit_codes, std::vector<int>{0});
  EXPECT_TRUE(app_.fake_notifier.shown.empty());
  EXPECT_FALSE(tray_notification_shown().load());
  EXPECT_EQ(messages(), std::vector<std::string>{
                            "main window close requested; close-to-tray disabled, exiting app"});
}

TEST_F(Handlers, UnreadableSettingsHideAsWithCloseToTrayOn) {
  const auto event = close_main([](shell::App&) { return std::optional<bool>(); });
  EXPECT_TRUE(event.prevent_close);
  EXPECT_TRUE(app_.exit_codes.empty());
}

TEST_F(Handlers, FailedHideStillPreventsTheClose) {
  app_.fake_window("main")->failure = "gone";
  EXPECT_TRUE(close_main().prevent_close);
}

TEST_F(Handlers, OtherWindowsAndEventsAreLeftToTheFramework) {
  for (const char* label : {"mascot", "dictation_overlay", "recipe_picker"}) {
    shell::WindowConfig config;
    config.label = label;
    app_.create_window(config);
    WindowEvent event{WindowEventKind::CloseRequested};
    handle_window_event(app_, *app_.window(label), event);
    EXPECT_FALSE(event.prevent_close) << label;
  }
  WindowEvent focus{WindowEventKind::Focused};
  handle_window_event(app_, *app_.window("main"), focus);
  EXPECT_TRUE(app_.fake_window("main")->calls.empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(Handlers, SecondStartBringsTheMainWindowForward) {
  auto* main = app_.fake_window("main");
  main->visible = false;
  main->minimized = true;
  handle_second_instance(app_, {"--anything", "x"}, "/somewhere");
  EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"show_main_window begin", "show_main_window complete"}));
}

TEST_F(Handlers, ShowMainWindowWithoutOne) {
  FakeApp empty;
  show_main_window(empty);
  EXPECT_EQ(messages(), std::vector<std::string>{
                            "show_main_window skipped because main window was unavailable"});
}

TEST_F(Handlers, ShowMainWindowRunsEveryStepEvenWhenOneFails) {
  app_.fake_window("main")->failure = "no";
  show_main_window(app_);
  EXPECT_EQ(app_.fake_window("main")->calls,
            (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

TEST_F(Handlers, TrayMenuItems) {
  handle_tray_menu_event(app_, "other");
  EXPECT_TRUE(messages().empty());
  handle_tray_menu_event(app_, "show");
  handle_tray_menu_event(app_, "quit");
  EXPECT_EQ(app_.exit_codes, std::vector<int>{0});
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "tray menu show clicked", "show_main_window begin",
                            "show_main_window complete", "tray menu quit clicked; exiting app"}));
}

TEST_F(Handlers, MascotMenuItem) {
  handle_app_menu_event(app_, "show");
  handle_app_menu_event(app_, "Mascot_turn_off");
  EXPECT_TRUE(messages().empty());
  handle_app_menu_event(app_, "mascot_turn_off");
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "mascot menu turn-off clicked",
                            "mascot menu event ignored because runtime state is unavailable"}));
}

// The mascot's "Turn Off Torvy" goes the settings page's way: saved, then a fresh snapshot to the
// runtime, which tells every page, so the page's next save keeps Torvy off.
TEST_F(Handlers, MascotMenuTurnsTorvyOffThroughTheSettingsPath) {
  app_.state().manage(std::make_shared<DesktopRuntime>());
  app_.state().manage(std::make_shared<DesktopServices>(services_));
  handle_app_menu_event(app_, "mascot_turn_off");
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "mascot menu turn-off clicked",
                            "mascot menu event ignored because managers state is unavailable"}));

  std::vector<std::string> events;
  commands::CommandContext commands(
      {}, [&events](const std::string& event, const std::string& payload) {
        events.push_back(event + " " + payload);
      });
  commands.set_desktop(commands::minimal_desktop_services(commands));
  DesktopServices with_commands = services_;
  with_commands.commands = &commands;
  FakeApp app;
  app.state().manage(std::make_shared<DesktopRuntime>());
  app.state().manage(std::make_shared<DesktopServices>(with_commands));
  (void)std::remove(folder_.file("torvel.log").c_str());
  ASSERT_TRUE(install_log_file(folder_.file("torvel.log")).has_value());
  folder_.write("Torvel/settings.json", R"({"MascotEnabled": true})");

  handle_app_menu_event(app, "mascot_turn_off");
  auto saved = settings::load_settings();
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_FALSE(saved->mascot_enabled);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].starts_with("setup-changed-event {\"snapshot\":")) << events[0];
  EXPECT_NE(events[0].find("\"mascotEnabled\":false"), std::string::npos) << events[0];
  auto logged = messages();
  const std::vector<std::string> expected = {
      "mascot menu turn-off clicked", "set_mascot_enabled start enabled=false",
      "set_mascot_enabled saving enabled=false", "set_mascot_enabled saved enabled=false",
      // No speech model here: the idle controller shows as SetupRequired.
      "set_mascot_enabled reloaded snapshot mascot_enabled=false controller_state=SetupRequired",
      "set_mascot_enabled complete enabled=false snapshot_mascot_enabled=false"};
  // Building the snapshot may log lines of its own in between.
  std::vector<std::string> ours;
  for (const auto& line : logged) {
    if (line.starts_with("mascot menu") || line.starts_with("set_mascot_enabled")) {
      ours.push_back(line);
    }
  }
  EXPECT_EQ(ours, expected);

  // Already off: nothing is saved, the current snapshot still reaches the runtime, and the pages,
  // which hold that snapshot already, are not sent it again.
  handle_app_menu_event(app, "mascot_turn_off");
  EXPECT_EQ(events.size(), 1u);
  EXPECT_NE(
      messages().back().find("set_mascot_enabled no-op applied snapshot mascot_enabled=false"),
      std::string::npos);
}

// The close button reads close-to-tray from a fresh snapshot of the saved settings.
TEST_F(Handlers, CloseToTrayIsReadFromTheSavedSettings) {
  commands::CommandContext commands;
  DesktopServices with_commands = services_;
  with_commands.commands = &commands;
  EXPECT_EQ(read_close_to_tray(app_), std::nullopt);  // before the setup hook registered them
  app_.state().manage(std::make_shared<DesktopServices>(with_commands));
  EXPECT_EQ(read_close_to_tray(app_), std::optional<bool>(true));
  folder_.write("Torvel/settings.json", R"({"CloseToTray": false})");
  EXPECT_EQ(read_close_to_tray(app_), std::optional<bool>(false));
  const auto event = close_main();
  EXPECT_FALSE(event.prevent_close);
  EXPECT_EQ(app_.exit_codes, std::vector<int>{0});
  // A settings file that cannot be read leaves the defaults, as in every snapshot: close to tray.
  folder_.write("Torvel/settings.json", "not json");
  EXPECT_EQ(read_close_to_tray(app_), std::optional<bool>(true));
}

TEST_F(Handlers, SetupBuildsTheTrayAndTheMinimumSize) {
  app_.icon = default_window_icon();
  ASSERT_TRUE(setup_app(app_, services_).has_value());
  ASSERT_TRUE(app_.tray.has_value());
  EXPECT_EQ(app_.tray->tooltip, "Torvel");
  ASSERT_EQ(app_.tray->items.size(), 2u);
  EXPECT_EQ(app_.tray->items[0].id, "show");
  EXPECT_EQ(app_.tray->items[0].text, "Show Torvel");
  EXPECT_EQ(app_.tray->items[1].id, "quit");
  EXPECT_EQ(app_.tray->items[1].text, "Quit Torvel");
  EXPECT_EQ(app_.fake_window("main")->min_size, (shell::Size{1140, 750}));

  app_.tray->on_menu_event("quit");
  EXPECT_EQ(app_.exit_codes, std::vector<int>{0});
  EXPECT_EQ(audio_restored_, 1);
}

TEST_F(Handlers, QuitFromTheTrayUnmutesButLeavesPausedMediaPaused) {
  ASSERT_NO_FATAL_FAILURE(set_up_noting_restores(true));

  app_.tray->on_menu_event("quit");
  EXPECT_EQ(app_.exit_codes, std::vector<int>{0});
  EXPECT_EQ(steps_, std::vector<std::string>{"tray unmuted"});
  // The event loop ends and the runtime is released: its threads stop, then the audio is given
  // back once more in case a dictation muted it meanwhile; media is never resumed on this path.
  app_.state().get<DesktopRuntime>()->release();
  EXPECT_EQ(steps_, (std::vector<std::string>{"tray unmuted", "unmuted"}));
}

// Where the desktop shows no tray icons, a hidden window could never come back and the program
// could not be quit: the close button then quits as the tray's "Quit Torvel" does. Whether a tray
// is there is asked at each close, since a panel can come and go.
TEST_F(Handlers, WithoutATrayHostTheCloseButtonQuitsAsTheTrayDoes) {
  ASSERT_NO_FATAL_FAILURE(set_up_noting_restores(true));

  EXPECT_TRUE(close_main().prevent_close);
  EXPECT_FALSE(app_.fake_window("main")->visible);
  EXPECT_TRUE(app_.exit_codes.empty());
  show_main_window(app_);

  app_.tray_host = false;
  EXPECT_FALSE(close_main().prevent_close);
  EXPECT_EQ(app_.exit_codes, std::vector<int>{0});
  EXPECT_EQ(app_.fake_notifier.shown.size(), 1u);  // the first close's notice only
  EXPECT_EQ(steps_, std::vector<std::string>{"tray unmuted"});
  const auto logged = messages();
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      "main window close requested; no tray to hide to, exiting app"),
            logged.end());
  app_.state().get<DesktopRuntime>()->release();
  EXPECT_EQ(steps_, (std::vector<std::string>{"tray unmuted", "unmuted"}));
}

TEST_F(Handlers, OtherWaysOutResumeMediaWhenTheRuntimeIsReleased) {
  ASSERT_NO_FATAL_FAILURE(set_up_noting_restores(false));
  app_.state().get<DesktopRuntime>()->release();
  EXPECT_EQ(steps_, std::vector<std::string>{"media resumed, unmuted"});
}

TEST_F(Handlers, SetupFailures) {
  // No icon: the tray cannot exist and nothing after it runs.
  auto result = setup_app(app_, services_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Torvel tray icon is not available.");
  EXPECT_FALSE(app_.fake_window("main")->min_size.has_value());

  app_.icon = default_window_icon();
  app_.tray_failure = "tray broke";
  result = setup_app(app_, services_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "tray broke");
}

TEST_F(Handlers, SetupGoesOnWhenTheMinimumSizeFails) {
  app_.icon = default_window_icon();
  app_.fake_window("main")->failure = "window gone";
  EXPECT_TRUE(setup_app(app_, services_).has_value());
  ASSERT_TRUE(history::wait_for_history_check());
  const auto logged = messages();
  EXPECT_NE(std::ranges::find(logged, "failed to set main window minimum size error=window gone"),
            logged.end())
      << ::testing::PrintToString(logged);
  EXPECT_NE(app_.state().get<DesktopRuntime>(), nullptr);

  FakeApp without_main;
  without_main.icon = default_window_icon();
  EXPECT_TRUE(setup_app(without_main, services_).has_value());
}

}  // namespace
}  // namespace torvel::app
