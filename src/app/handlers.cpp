#include "app/handlers.h"

#include <fmt/format.h>

#include "app/app_config.h"
#include "core/log.h"
#include "platform/notifier.h"
#include "telemetry/usage_events.h"

namespace torvel::app {

std::optional<bool> read_close_to_tray(shell::App&) {
  return std::nullopt;
}

std::atomic<bool>& tray_notification_shown() {
  static std::atomic<bool> shown{false};
  return shown;
}

void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event,
                         const CloseToTrayReader& close_to_tray) {
  if (window.label() != kMainWindowLabel || event.kind != shell::WindowEventKind::CloseRequested) {
    return;
  }
  if (close_to_tray && close_to_tray(app) == false) {
    log_diagnostic_info("main window close requested; close-to-tray disabled, exiting app");
    app.request_exit(0);
    return;
  }
  log_diagnostic_info("main window close requested; preventing close and hiding to tray");
  event.prevent_close = true;
  (void)window.hide();

  if (tray_notification_shown().exchange(true)) {
    log_diagnostic_info("tray notification already shown; skipping duplicate");
    return;
  }
  auto shown = app.notifier().show("Torvel is still running",
                                   "Use the tray icon to reopen Torvel or quit completely.");
  if (shown) {
    log_diagnostic_info("tray notification shown");
  } else {
    log_record(LogLevel::Warn, "torvel_shell_lib",
               fmt::format("failed to show tray notification: {}", shown.error().message));
  }
}

void handle_app_menu_event(shell::App&, const std::string& item_id) {
  if (item_id != kMascotTurnOffItem) return;
  log_diagnostic_info("mascot menu turn-off clicked");
  // The desktop runtime (and with it the mascot) is not running in this build of the program.
  log_diagnostic_info("mascot menu event ignored because runtime state is unavailable");
}

void handle_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  show_main_window(app);
}

void show_main_window(shell::App& app) {
  shell::Window* window = app.window(kMainWindowLabel);
  if (window == nullptr) {
    log_diagnostic_info("show_main_window skipped because main window was unavailable");
    return;
  }
  log_diagnostic_info("show_main_window begin");
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
  log_diagnostic_info("show_main_window complete");
}

void handle_tray_menu_event(shell::App& app, const std::string& item_id) {
  if (item_id == kTrayShowItem) {
    log_diagnostic_info("tray menu show clicked");
    show_main_window(app);
  } else if (item_id == kTrayQuitItem) {
    log_diagnostic_info("tray menu quit clicked; exiting app");
    app.request_exit(0);
  }
}

Result<void> setup_app(shell::App& app) {
  const auto& icon = app.default_window_icon();
  if (!icon || icon->rgba.empty()) return fail("Torvel tray icon is not available.");
  shell::TrayConfig tray;
  tray.tooltip = "Torvel";
  tray.icon = *icon;
  tray.items = {{std::string(kTrayShowItem), "Show Torvel", true},
                {std::string(kTrayQuitItem), "Quit Torvel", true}};
  tray.on_menu_event = [&app](const std::string& item_id) { handle_tray_menu_event(app, item_id); };
  if (auto created = app.create_tray(std::move(tray)); !created) return fail(created.error());

  if (shell::Window* main = app.window(kMainWindowLabel)) {
    if (auto sized = main->set_min_size(kMainWindowMinSize); !sized) {
      log_diagnostic_info(
          fmt::format("failed to set main window minimum size error={}", sized.error().message));
    }
  }
  // Last: start-up never waits for it.
  telemetry::track_app_opened();
  return {};
}

}  // namespace torvel::app
