#include "app/handlers.h"

#include <fmt/format.h>

#include "app/app_config.h"
#include "app/apply_settings.h"
#include "app/damaged_files.h"
#include "app/dictation_wiring.h"
#include "app/recipe_picker_hotkey.h"
#include "commands/mascot_setting.h"
#include "commands/setup_snapshot.h"
#include "core/log.h"
#include "insertion/desktop.h"
#include "insertion/recipe_picker.h"
#include "platform/notifier.h"
#include "settings/data_paths.h"
#include "settings/settings_store.h"
#include "telemetry/usage_events.h"

namespace torvel::app {

std::optional<bool> read_close_to_tray(shell::App& app) {
  auto services = app.state().get<DesktopServices>();
  if (!services || services->commands == nullptr) return std::nullopt;
  auto snapshot = commands::refresh_setup_snapshot(services->commands->services(), 1);
  if (!snapshot) return std::nullopt;
  return snapshot->settings.close_to_tray;
}

namespace {

// The program's way out, from the tray's "Quit Torvel" and from a close button with no tray to
// hide to. Media a dictation paused stays paused on this way out; muted audio comes back, now
// and once more after the runtime's threads have stopped (a dictation could still mute it
// meanwhile).
void quit_app(shell::App& app) {
  if (auto services = app.state().get<DesktopServices>();
      services && services->restore_system_audio) {
    services->restore_system_audio();
  }
  if (auto runtime = app.state().get<DesktopRuntime>()) runtime->leave_media_paused();
  app.request_exit(0);
}

}  // namespace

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
  // Hidden with no tray to bring it back or to quit from, the window would be gone for good.
  if (!app.tray_host_present()) {
    log_diagnostic_info("main window close requested; no tray to hide to, exiting app");
    quit_app(app);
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

void handle_app_menu_event(shell::App& app, const std::string& item_id) {
  if (item_id != kMascotTurnOffItem) return;
  log_diagnostic_info("mascot menu turn-off clicked");
  if (!app.state().get<DesktopRuntime>()) {
    log_diagnostic_info("mascot menu event ignored because runtime state is unavailable");
    return;
  }
  auto services = app.state().get<DesktopServices>();
  if (!services || services->commands == nullptr) {
    log_diagnostic_info("mascot menu event ignored because managers state is unavailable");
    return;
  }
  // The settings page's own path: saved, then a fresh snapshot to the runtime and every page, so
  // the page's next save keeps Torvy off.
  if (auto done = commands::set_mascot_enabled(*services->commands, false); !done) {
    log_diagnostic_info(fmt::format("mascot menu disable failed error={}", done.error().message));
  }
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
    quit_app(app);
  }
}

DesktopServices default_desktop_services(commands::CommandContext* commands) {
  DesktopServices services;
  services.commands = commands;
  // A settings.json or torvel.db out of use leaves the hotkeys at what can still be read.
  services.load_settings = []() -> Result<settings::AppSettings> {
    auto loaded = settings::load_settings();
    if (loaded) return loaded;
    auto paths = settings::resolve_data_paths();
    if (!paths) return loaded;
    std::vector<settings::DataFileIssue> issues;
    if (auto despite = settings::load_settings_despite_unusable_files(*paths, issues)) {
      return std::move(*despite);
    }
    return loaded;
  };
  auto coordinator = dictation::make_transcription_coordinator();
  services.threads = dictation_threads(coordinator, commands);
  services.restore_system_audio = services.threads.restore_system_audio;
  services.dictation_state = [coordinator] {
    return overlay_dictation_state(dictation::controller_snapshot(*coordinator));
  };
  return services;
}

Result<void> setup_app(shell::App& app, const DesktopServices& services) {
  // First, before anything opens the files it checks.
  set_aside_damaged_data_files_at_start(app);
  // Key codes a run killed while typing left lent may hold characters of a password.
  insertion::give_back_lent_keys();
  // The accessibility bus is reached, and its focus events followed, from the start: the first
  // dictation's password check then answers in time.
  (void)insertion::current_desktop();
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
  app.state().manage(std::make_shared<DesktopServices>(services));

  auto runtime = start_desktop_runtime(app, services.threads, services.load_settings);
  if (!runtime) return fail(runtime.error());
  // A runtime registered earlier stays; this one is released at once, stopping its threads.
  app.state().manage(std::move(*runtime));

  // The picker's shortcut arrives on the shortcut service's thread (which has already logged the
  // press); the picker opens or closes on the main thread.
  insertion::register_recipe_picker_app(&app);
  if (services.load_settings) {
    app.state().manage(std::make_shared<RecipePickerOpener>(
        RecipePickerOpener{[load_settings = services.load_settings](shell::App& target) {
          target.run_on_main(
              [&target, load_settings] { insertion::toggle_recipe_picker(target, load_settings); });
        }}));
  }

  auto settings = services.load_settings ? services.load_settings()
                                         : Result<settings::AppSettings>(fail("no settings"));
  if (!settings) {
    log_diagnostic_info(fmt::format("recipe picker hotkey skipped: snapshot unavailable error={}",
                                    settings.error().message));
  } else {
    (void)apply_recipe_picker_hotkey(app, settings->recipe_picker_hotkey, settings->recipes_enabled,
                                     "setup");
  }
  // Last: start-up never waits for it.
  telemetry::track_app_opened();
  return {};
}

}  // namespace torvel::app
