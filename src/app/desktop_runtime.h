#pragma once

// The program's background machinery: the hidden overlay and mascot windows, the overlay
// controller, the runtime's copy of the settings, the keyboard-hook thread and the controller
// thread. The dictation module provides the two threads through DictationThreads, so this code
// starts, draws and stops them without knowing what they do.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/overlay_controller.h"
#include "core/guarded.h"
#include "core/thread.h"
#include "settings/app_settings.h"
#include "shell/app.h"

namespace torvel::app {

using RuntimeSettings = Guarded<settings::AppSettings>;

// A running keyboard hook, as the dictation module hands it over.
struct KeyboardHookHandle {
  // Writes the five hotkey members (mode, key, Ctrl, Shift, Alt) into the hook and clears its
  // toggle and pressed bits, when any of them differs; does nothing otherwise or when the hook's
  // lock is poisoned.
  std::function<void(const settings::HotkeyConfig&)> set_hotkey;
  // Ends the hook thread and joins it; later calls do nothing.
  std::function<void()> stop;
};

// What the controller thread is started with.
struct ControllerLoopContext {
  shell::App* app = nullptr;
  OverlayController overlay;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<RuntimeSettings> settings;
  std::optional<KeyboardHookHandle> hook;
};

struct DictationThreads {
  // Starts "Torvel.Shell.WindowsHotkey" for the hotkey and waits until its hook is installed;
  // the error text when it could not be.
  std::function<Result<KeyboardHookHandle>(const settings::HotkeyConfig&)> start_keyboard_hook;
  // Starts "Torvel.Shell.DesktopRuntime", which runs until `running` turns false.
  std::function<Result<NamedThread>(ControllerLoopContext)> start_controller;
  // Has the controller thread look at `running` now rather than at its next poll.
  std::function<void()> wake_controller;
  // Resumes paused media and unmutes other applications' audio after a dictation.
  std::function<void()> restore_after_dictation;
  // Unmutes other applications' audio only; paused media stays paused.
  std::function<void()> restore_system_audio;
};

// The settings the runtime starts from: the saved ones, or the defaults when they cannot be read.
using RuntimeSettingsLoader = std::function<Result<settings::AppSettings>()>;

struct DesktopRuntime {
  OverlayController overlay;
  std::optional<KeyboardHookHandle> hotkey_hook;
  std::shared_ptr<RuntimeSettings> settings;
  std::shared_ptr<std::atomic<bool>> running;
  Guarded<std::optional<NamedThread>> controller_thread{"Desktop runtime controller thread"};
  std::function<void()> wake_controller;
  std::function<void()> restore_after_dictation;
  std::function<void()> restore_system_audio;

  DesktopRuntime() = default;
  DesktopRuntime(const DesktopRuntime&) = delete;
  DesktopRuntime& operator=(const DesktopRuntime&) = delete;
  ~DesktopRuntime() { release(); }

  // Stops the controller thread, then the keyboard hook, then gives back muted audio and paused
  // media (only the audio after leave_media_paused). Runs once; later calls do nothing.
  void release();

  // "Quit Torvel" gives back the muted audio but leaves media a dictation paused as it is.
  void leave_media_paused() { leave_media_paused_.store(true); }

 private:
  std::atomic<bool> released_{false};
  std::atomic<bool> leave_media_paused_{false};
};

// Builds the runtime on the main thread. Fails only when the overlay window cannot be built or
// the controller thread cannot be started.
Result<std::shared_ptr<DesktopRuntime>> start_desktop_runtime(
    shell::App& app, const DictationThreads& threads, const RuntimeSettingsLoader& load_settings);

// The two windows' configurations.
shell::WindowConfig overlay_window_config();
shell::WindowConfig mascot_window_config();

}  // namespace torvel::app
