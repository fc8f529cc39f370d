#pragma once

// What the program does with the framework's window, menu, tray and second-start events, and the
// setup hook that wires the running program together.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_runtime.h"
#include "commands/command_table.h"
#include "core/result.h"
#include "shell/app.h"

namespace torvel::app {

inline constexpr std::string_view kTrayShowItem = "show";
inline constexpr std::string_view kTrayQuitItem = "quit";
inline constexpr std::string_view kMascotTurnOffItem = "mascot_turn_off";
inline constexpr shell::Size kMainWindowMinSize{1140, 750};

// Reads the close-to-tray setting; nothing when the settings cannot be read at that moment.
using CloseToTrayReader = std::function<std::optional<bool>(shell::App&)>;

// The close-to-tray setting of a fresh setup snapshot, built through the command layer the setup
// hook registered; nothing before it is registered or when the snapshot fails (closing then
// hides to the tray).
std::optional<bool> read_close_to_tray(shell::App& app);

// Set by the first hide-to-tray of a run; never reset.
std::atomic<bool>& tray_notification_shown();

// The close button of the main window hides it to the tray (with a one-time notice), or ends the
// program when close-to-tray is off or the desktop shows no tray icons (then as the tray's "Quit
// Torvel" does). Every other event is left to the framework.
void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event,
                         const CloseToTrayReader& close_to_tray = read_close_to_tray);

void handle_app_menu_event(shell::App& app, const std::string& item_id);

// A second start brings the main window forward; its arguments change nothing.
void handle_second_instance(shell::App& app, const std::vector<std::string>& args,
                            const std::string& cwd);

// Un-minimises, shows and focuses the main window.
void show_main_window(shell::App& app);

void handle_tray_menu_event(shell::App& app, const std::string& item_id);

// What the setup hook wires into the running program from the other modules. Registered with the
// application as shared state, so later handlers reach the same functions.
struct DesktopServices {
  DictationThreads threads;
  // The saved settings (read afresh on each call).
  RuntimeSettingsLoader load_settings;
  // The dictation state the overlay draws; idle when nothing is running.
  std::function<OverlayDictationState()> dictation_state = [] { return OverlayDictationState{}; };
  // Unmutes the other applications' audio that a dictation muted ("Quit Torvel").
  std::function<void()> restore_system_audio;
  // Sends the pages a fresh setup snapshot after settings changed.
  std::function<Result<void>()> emit_setup_changed = [] { return Result<void>{}; };
  // The command layer ("managers"): its snapshots and its settings path, which the close button
  // and the mascot's menu share with the pages. Outlives the application.
  commands::CommandContext* commands = nullptr;
};

// The services of this build: saved settings from settings.json; the dictation threads and the
// pages' snapshot join as their modules do. With `commands`, the pages and the dictation
// commands reach the dictation controller through it.
DesktopServices default_desktop_services(commands::CommandContext* commands = nullptr);

// The setup hook: tray icon with its menu, the main window's minimum size, the desktop runtime
// (registered as shared state) and the recipe picker's shortcut.
Result<void> setup_app(shell::App& app, const DesktopServices& services);

}  // namespace torvel::app
