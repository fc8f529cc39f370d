#pragma once

// The services the command rows call, injected as one struct so that the command layer runs the
// same way in the desktop program, in torvel_devtool and in tests.
//
// Each slot belongs to one subsystem. A slot left empty means that subsystem is not started
// (yet): rows that need it answer the framework's state error (the dictation state counts as the
// "managers" state), rows of the desktop runtime skip their runtime side effect and log it, and
// snapshot sources fall back to the idle or empty values noted beside them.
//
// - Dictation controller (src/dictation): `controller_snapshot` (the live ControllerSnapshot with
//   signal level and last debug record), `retry_available`. Empty: the idle controller.
// - Desktop runtime (src/app): `desktop`, set once the runtime has started (until then commands
//   that need it are rejected with the framework's state error naming "runtime").
// - Clean-up (src/detorvel): `detorvel_state`, the catalog, runtime status and last error.
//   Empty: the configured model id alone, runtime "unloaded", install "idle", no last error.
// - Audio input (src/dictation / src/platform): `input_devices`. Empty: no microphones.
// - Launch at login (src/platform): `autostart`.
// - File chooser: `path_was_chosen`, whether the native chooser returned this path to that
//   window in this run (exports and restores act only on such paths or paths in the data folder).
// - Telemetry (src/telemetry): `track`. Empty: nothing is sent.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "detorvel/catalog.h"
#include "detorvel/runtime.h"
#include "dictation/dictation_context.h"
#include "ipc/controller_records.h"
#include "ipc/setup_records.h"
#include "platform/autostart.h"
#include "settings/app_settings.h"

namespace torvel::commands {

struct SetupSnapshot;

// The desktop runtime's side of the commands (overlay, mascot, windows, picker, shortcuts).
struct DesktopServices {
  // Brings the runtime's settings copy and keyboard hook up to date with the snapshot, refreshes
  // the overlay and broadcasts "setup-changed-event" with that same snapshot. `snapshot_json` is
  // the snapshot already written (setup_snapshot_json), so it is written once per command.
  std::function<void(const SetupSnapshot& snapshot, const std::string& snapshot_json)>
      apply_settings_to_runtime;
  // Redraws the overlay and mascot for a controller state; `warming` while the language-model
  // runtime is being readied.
  std::function<void(const ipc::ControllerSnapshot&, bool warming)> render_overlay;
  std::function<Result<void>()> focus_main_window;
  // Whether a tray host is there now (asked again at each call).
  std::function<bool()> tray_host_present;
  // Window coordinates, already checked to lie within what a screen can have.
  std::function<Result<void>(int x, int y)> show_mascot_context_menu;
  std::function<void(const std::string& message)> show_dictionary_overlay;
  std::function<Result<void>()> open_recipe_picker;
  std::function<Result<void>()> cancel_recipe_picker;
  // The overlay's and the mascot's current payloads as JSON; empty while no runtime runs.
  std::function<std::string()> overlay_state_json;
  std::function<std::string()> mascot_state_json;
  // "Failed to register recipe picker hotkey: ..." on failure.
  std::function<Result<void>(const settings::RecipePickerHotkey&, bool recipes_enabled)>
      register_recipe_picker_hotkey;
};

// The clean-up's part of the setup snapshot, for the settings given.
struct DetorvelState {
  detorvel::LlmModelSnapshot local_model;
  std::vector<detorvel::LlmModelSnapshot> local_models;
  detorvel::LlmRuntimeSnapshot local_runtime;
  ipc::LlmInstallStatus install;
  std::optional<std::string> last_error;
};

struct InputDevices {
  std::vector<std::string> names;  // in the audio stack's order
  std::string default_name;        // "" when there is no default input
};

struct CommandServices {
  std::function<ipc::ControllerSnapshot()> controller_snapshot;
  std::function<bool()> retry_available;
  // The dictation controller's shared state and services. Empty: the dictation commands are
  // refused with the state error naming "managers".
  std::shared_ptr<const dictation::DictationContext> dictation;

  std::shared_ptr<const DesktopServices> desktop;

  std::function<DetorvelState(const settings::AppSettings&, const std::filesystem::path& root)>
      detorvel_state;

  std::function<InputDevices()> input_devices;

  std::shared_ptr<platform::Autostart> autostart;

  std::function<bool(const std::string& window_label, const std::filesystem::path& path)>
      path_was_chosen;

  std::function<void(const std::string& event, const std::string& properties_json)> track;
};

// The services of this build: every subsystem that has landed fills its slot here. The desktop
// program adds `desktop`, `path_was_chosen` and the real autostart entry on top.
CommandServices default_command_services();

}  // namespace torvel::commands
