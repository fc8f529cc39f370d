#include "app/desktop_runtime.h"

#include <fmt/format.h>

#include "app/app_config.h"
#include "app/overlay_payloads.h"
#include "app/overlay_windows.h"
#include "core/log.h"
#include "insertion/overlay_notices.h"
#include "transcription/transcribe.h"

namespace torvel::app {
namespace {

constexpr std::string_view kMascotBootstrap =
    "\n"
    "window.__TORVEL_MASCOT_WEBVIEW_BOOTSTRAP__ = {\n"
    "  href: window.location.href,\n"
    "  userAgent: navigator.userAgent\n"
    "};\n";

const char* flag(bool value) {
  return value ? "true" : "false";
}

shell::WindowConfig small_window(std::string_view label, std::string page, std::string title,
                                 shell::Size size) {
  shell::WindowConfig config;
  config.label = std::string(label);
  config.page = std::move(page);
  config.title = std::move(title);
  config.size = size;
  config.resizable = false;
  config.decorations = false;
  config.transparent = true;
  config.always_on_top = true;
  config.visible = false;
  config.focused = false;
  config.skip_taskbar = true;
  return config;
}

void log_mascot_page_load(std::string_view event, std::string_view url) {
  log_diagnostic_info(fmt::format("mascot page load event={} url={}", event, url));
}

}  // namespace

shell::WindowConfig overlay_window_config() {
  // Made at the size of the pill a dictation shows first, so that show resizes nothing.
  auto config =
      small_window(kOverlayWindowLabel, "overlay.html", "Torvel Overlay", listening_overlay_size());
  // Clicks must reach the window below the pill, and a window manager's frame would catch them.
  config.unmanaged = true;
  // A dictation's first frame is then a change of the page's state and a move, with no window
  // to map and no page to draw from nothing.
  config.stays_mapped = true;
  return config;
}

shell::WindowConfig mascot_window_config() {
  auto config = small_window(kMascotWindowLabel, "mascot.html", "Torvy", {248, 138});
  // Torvy's frames and his bubble change the page by themselves: each picture brings its cut.
  config.cut_to_picture = true;
  config.init_script = std::string(kMascotBootstrap);
  config.on_page_load = log_mascot_page_load;
  return config;
}

void DesktopRuntime::release() {
  if (released_.exchange(true)) return;
  if (running) running->store(false);
  if (wake_controller) wake_controller();
  // A transcription waiting for a model load gives up, so the controller ends without the load.
  transcription::stop_waiting_for_model_loads();
  if (auto thread = controller_thread.lock()) {
    if (**thread) {
      (void)(*thread)->value().join();  // a thread that failed is joined all the same
      (*thread)->reset();
    }
  }
  if (hotkey_hook && hotkey_hook->stop) hotkey_hook->stop();
  // Last, so a dictation still running cannot mute other applications again afterwards.
  if (leave_media_paused_.load()) {
    if (restore_system_audio) restore_system_audio();
  } else if (restore_after_dictation) {
    restore_after_dictation();
  }
}

Result<std::shared_ptr<DesktopRuntime>> start_desktop_runtime(
    shell::App& app, const DictationThreads& threads, const RuntimeSettingsLoader& load_settings) {
  log_diagnostic_info("desktop runtime start");

  if (app.window(kOverlayWindowLabel) == nullptr) {
    auto built = app.create_window(overlay_window_config());
    if (!built) return fail(built.error());
    log_diagnostic_info("overlay window built");
    shell::Window& overlay_window = **built;
    OverlayPresenter start_presenter;
    position_overlay(app, start_presenter, overlay_window, {540, 270},
                     settings::OverlayAppearance::Full, settings::OverlayPosition::BottomCenter,
                     true);
    set_overlay_ignore_cursor(overlay_window, true);
    (void)overlay_window.hide();
    (void)overlay_window.realize();
  }

  if (app.window(kMascotWindowLabel) == nullptr) {
    auto built = app.create_window(mascot_window_config());
    if (!built) {
      log_diagnostic_info(fmt::format("mascot window prebuild failed during startup error={}",
                                      built.error().message));
    } else {
      log_diagnostic_info("mascot window built");
      reset_mascot_layout(app, **built);
      (void)(*built)->raise_above();
      (void)(*built)->hide();
    }
  }

  log_diagnostic_info("overlay controller created");
  auto runtime = std::make_shared<DesktopRuntime>();
  runtime->overlay = make_overlay_controller(app);
  runtime->restore_after_dictation = threads.restore_after_dictation;
  runtime->restore_system_audio = threads.restore_system_audio;
  runtime->wake_controller = threads.wake_controller;

  // The dictionary learning and the recipes show their notices through the same controller.
  insertion::register_dictionary_notifier(overlay_notifier(runtime->overlay));
  log_diagnostic_info("dictionary overlay notifier registered");

  settings::AppSettings settings = settings::default_app_settings();
  if (load_settings) {
    if (auto loaded = load_settings()) settings = std::move(*loaded);
  }
  const auto& hotkey = settings.hotkey;
  log_diagnostic_info(fmt::format(
      "desktop runtime native settings hotkey_vk={} mode={} ctrl={} shift={} alt={}",
      hotkey.virtual_key, hotkey.mode, flag(hotkey.ctrl), flag(hotkey.shift), flag(hotkey.alt)));
  runtime->settings = std::make_shared<RuntimeSettings>("Desktop runtime settings", settings);

  if (threads.start_keyboard_hook) {
    auto hook = threads.start_keyboard_hook(hotkey);
    if (hook) {
      log_diagnostic_info("desktop runtime hotkey installed");
      runtime->hotkey_hook = std::move(*hook);
    } else {
      log_diagnostic_info(
          fmt::format("desktop runtime hotkey install failed error={}", hook.error().message));
    }
  }

  runtime->running = std::make_shared<std::atomic<bool>>(true);
  if (threads.start_controller) {
    auto thread = threads.start_controller(ControllerLoopContext{
        &app, runtime->overlay, runtime->running, runtime->settings, runtime->hotkey_hook});
    if (!thread) {
      runtime->restore_after_dictation = nullptr;  // nothing ran that needs restoring
      runtime->restore_system_audio = nullptr;
      runtime->running->store(false);
      if (runtime->hotkey_hook && runtime->hotkey_hook->stop) runtime->hotkey_hook->stop();
      return fail(thread.error());
    }
    if (auto slot = runtime->controller_thread.lock()) **slot = std::move(*thread);
  }
  return runtime;
}

}  // namespace torvel::app
