/*
 * Takes a dictation from rest to an open microphone and stores the outcome in the coordinator.
 * Settings and setup are checked first, then the model load begins, the target window is captured,
 * and the debug record and microphone are opened. The coordinator's lock is not held during this
 * slow work, so the state is checked once at the beginning and again under the lock before the
 * recording is stored.
 */
#include "dictation/dictation_start.h"

#include <string>
#include <utility>
#include <vector>

#include "core/time_text.h"
#include "settings/data_paths.h"
#include "text_cleanup/writing_style.h"

namespace torvel::dictation {
namespace {

// Puts one space between messages: "A." and "B." become "A. B.", and an empty list gives an empty
// text.
std::string join_errors(const std::vector<std::string>& errors) {
  std::string joined;
  for (const auto& error : errors) {
    if (!joined.empty()) joined += ' ';
    joined += error;
  }
  return joined;
}

}  // namespace

void begin_dictation_debug(const DictationPorts& ports,
                           const transcription::DictationSettings& settings,
                           const InsertionTarget& target) {
  // The application type is worked out from the same captured context that goes into the record,
  // so the two agree.
  TargetContext context = ports.capture_target_context(target);
  std::string app_type(text_cleanup::detect_app_type(context.process_name, context.window_title,
                                                     context.browser_host));
  begin_debug_session(
      settings.settings, settings.model_path,
      DictationDebugTarget{context.process_name, context.window_title, context.browser_url,
                           context.browser_host, std::move(app_type)});
}

Result<ControllerSnapshot> start_native_dictation(DictationContext& context) {
  auto& ports = context.ports;
  auto& coordinator = *context.coordinator;

  ControllerSnapshot current = controller_snapshot(coordinator);
  // A repeated start while listening returns the current state and leaves the running recording
  // alone.
  if (current.state == kStateListening) return current;
  // The running pipeline would overwrite a new "Listening" with its final state while the
  // microphone kept recording.
  if (is_busy_state(current.state)) return fail(std::string(kStillWorking));

  auto loaded = ports.load_dictation_settings();
  if (!loaded) return fail(loaded.error());
  const auto& settings = loaded->settings;

  std::vector<std::string> setup_errors;
  // The health check needs the data root, so an unresolved directory is reported in its place.
  if (auto paths = ports.resolve_data_paths(); !paths) {
    setup_errors.emplace_back(kDataDirectoryUnavailable);
  } else {
    setup_errors = ports.run_health_check(settings::data_root(*paths), settings.default_model_path,
                                          settings.transcription_engine);
  }
  // Setup problems end here, before the model load, the new debug record and the microphone; the
  // previous debug record stays as it was.
  if (!setup_errors.empty()) {
    std::string message = std::string(kSetupRequiredPrefix) + join_errors(setup_errors);
    return set_controller_state(coordinator, error_controller_state(message, instant_metrics()));
  }
  // The model loads while the window is captured, the microphone opens and the user speaks.
  ports.start_speech_model_load(*loaded);

  InsertionTarget target = ports.capture_foreground_window();
  // The watch of an earlier dictation into this window would take this one's text for a
  // correction of its own.
  ports.end_post_insertion_watches_into(target);
  begin_dictation_debug(ports, *loaded, target);

  auto recorder = ports.start_microphone(settings.selected_microphone);
  if (!recorder) {
    const std::string& error = recorder.error().message;
    // The debug record was opened before the microphone, so this error lands in the new dictation
    // and not in the last one.
    record_debug_error(error);
    // The state is chosen by the wording of the error, so rewording that message at its source
    // would turn a missing microphone into a general error.
    if (error.find("No input device found") != std::string::npos) {
      return set_controller_state(coordinator, no_microphone_controller_state(error));
    }
    return set_controller_state(coordinator, error_controller_state(error, instant_metrics()));
  }

  // Taken once the microphone is open, so the time spent opening it is not counted.
  std::string started_at = format_unix_ms(now_unix_ms());
  // The lock is held from here to the return, so no other change can come between the second check
  // and the stored recording.
  auto state = change_coordinator(coordinator);
  if (!state) {
    recorder->release();
    return fail(state.error());
  }
  // A retry may have begun while the microphone opened.
  if ((*state)->controller.state == kStateProcessing ||
      (*state)->controller.state == kStateDetorveling) {
    recorder->release();
    return fail(std::string(kStillWorking));
  }
  // Two starts can both pass the first check; the later one to arrive here releases the other's
  // recorder and puts its own in place.
  if ((*state)->active_recorder) {
    (*state)->active_recorder->release();
    (*state)->active_recorder.reset();
  }
  (*state)->active_recorder = std::move(*recorder);
  (*state)->active_started_at = std::move(started_at);
  (*state)->active_target = std::move(target);
  (*state)->controller = listening_controller_state();
  return (*state)->controller;
}

}  // namespace torvel::dictation
