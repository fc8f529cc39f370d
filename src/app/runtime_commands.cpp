/*
 * Builds the table of functions through which page commands reach the overlay, the windows and the
 * settings of the running program. Each entry is a closure over the shared runtime, the
 * application or the command context, and controller snapshots are first reduced to the fields the
 * overlay needs. Work on the main window and the recipe picker is moved to the main thread while
 * the calling thread waits for the result.
 */
#include "app/runtime_commands.h"

#include <future>

#include "app/app_config.h"
#include "app/apply_settings.h"
#include "app/recipe_picker_hotkey.h"
#include "commands/setup_snapshot.h"
#include "insertion/overlay_notices.h"
#include "insertion/recipe_picker.h"
#include "settings/settings_store.h"

namespace torvel::app {
namespace {

OverlayDictationState overlay_state_of(const ipc::ControllerSnapshot& snapshot) {
  OverlayDictationState state;
  state.state = snapshot.state;
  state.signal_level = snapshot.signal_level;
  state.pending_final_text = snapshot.pending_final_text;
  state.pending_text_available = snapshot.pending_text_available;
  // Without a last transcript the overlay's field keeps its default; nothing is made up for it.
  if (snapshot.last_transcript) {
    state.last_transcript =
        OverlayTranscript{snapshot.last_transcript->timestamp_utc, snapshot.last_transcript->text};
  }
  return state;
}

// Runs `task` on the main thread (inline when called there) and waits for its outcome.
Result<void> on_main_thread(shell::App& app, std::function<Result<void>()> task) {
  // A std::promise can only be moved, so it is held by a shared_ptr to keep the closure below
  // copyable.
  auto outcome = std::make_shared<std::promise<Result<void>>>();
  auto answer = outcome->get_future();
  app.run_on_main([task = std::move(task), outcome] { outcome->set_value(task()); });
  return answer.get();
}

}  // namespace

std::shared_ptr<const commands::DesktopServices> runtime_desktop_services(
    shell::App& app, std::shared_ptr<DesktopRuntime> runtime,
    const commands::CommandContext& context) {
  auto desktop = std::make_shared<commands::DesktopServices>();
  // The application and the context are kept as plain pointers, so both must outlive the returned
  // services. The runtime is shared instead, and the closures holding it keep it alive.
  shell::App* application = &app;
  const commands::CommandContext* events = &context;
  desktop->apply_settings_to_runtime = [events, runtime](const commands::SetupSnapshot& snapshot,
                                                         const std::string& json) {
    // The warming flag is worked out from the same snapshot as the settings and the overlay state,
    // so the three agree with one another. The outcome of the apply is dropped, and the caller
    // learns of no failure here.
    const auto& detorvel = snapshot.detorvel;
    const bool warming =
        overlay_warming_flag(snapshot.settings, detorvel.provider, detorvel.local_runtime.runtime,
                             detorvel.local_runtime.state);
    (void)apply_settings_to_runtime(*runtime, snapshot.settings,
                                    overlay_state_of(snapshot.controller), warming,
                                    [events, &json] {
                                      // `json` is captured by reference to the caller's string, so
                                      // this callback may run only while the enclosing call lasts.
                                      commands::emit_setup_changed(*events, json);
                                      return Result<void>{};
                                    });
  };
  desktop->render_overlay = [runtime](const ipc::ControllerSnapshot& snapshot, bool warming) {
    settings::AppSettings settings = settings::default_app_settings();
    // When the settings cannot be locked, the overlay is drawn with the defaults set above rather
    // than not at all.
    if (auto copy = runtime->settings->lock()) settings = **copy;
    render_overlay(runtime->overlay, settings, overlay_state_of(snapshot), warming);
  };
  desktop->tray_host_present = [application] { return application->tray_host_present(); };
  desktop->focus_main_window = [application]() -> Result<void> {
    // The window is looked up inside the task, so the lookup and the calls on it happen together
    // on the main thread. Each step runs only if the one before it succeeded, and the first error
    // is the one returned.
    return on_main_thread(*application, [application]() -> Result<void> {
      shell::Window* main = application->window(kMainWindowLabel);
      if (main == nullptr) return fail("Torvel main window is not available.");
      Result<void> done = main->show();
      if (done) done = main->unminimize();
      if (done) done = main->set_focus();
      return done;
    });
  };
  desktop->open_recipe_picker = [application]() -> Result<void> {
    return on_main_thread(*application, [application] {
      return insertion::open_recipe_picker(*application, [] { return settings::load_settings(); });
    });
  };
  desktop->cancel_recipe_picker = [application]() -> Result<void> {
    return on_main_thread(*application,
                          [application] { return insertion::cancel_recipe_picker(*application); });
  };
  desktop->show_mascot_context_menu = [application](int x, int y) -> Result<void> {
    if (application->window(kMascotWindowLabel) == nullptr) {
      return fail("Torvy window is not available.");
    }
    return application->popup_menu(kMascotWindowLabel,
                                   {{"mascot_turn_off", "Turn Off Torvy", true}}, {x, y});
  };
  desktop->show_dictionary_overlay = [runtime](const std::string& message) {
    insertion::show_overlay_message(overlay_notifier(runtime->overlay), message);
  };
  desktop->overlay_state_json = [runtime] {
    return ipc::overlay_payload_json(current_overlay_payload(runtime->overlay));
  };
  desktop->mascot_state_json = [runtime] {
    return ipc::mascot_payload_json(current_mascot_payload(runtime->overlay));
  };
  // Calls the registering function directly, not apply_recipe_picker_hotkey, so a refusal reaches
  // the command as an error.
  desktop->register_recipe_picker_hotkey = [application](const settings::RecipePickerHotkey& hotkey,
                                                         bool enabled) {
    return register_recipe_picker_hotkey(*application, hotkey, enabled);
  };
  return desktop;
}

void connect_runtime_commands(commands::Dispatcher& dispatcher, shell::App& app) {
  // The services keep a pointer to the dispatcher's own context, so they are tied to this
  // dispatcher. Call this after the runtime has been registered; before that the context is left
  // unchanged.
  if (auto runtime = app.state().get<DesktopRuntime>()) {
    dispatcher.context().set_desktop(
        runtime_desktop_services(app, std::move(runtime), dispatcher.context()));
  }
}

}  // namespace torvel::app
