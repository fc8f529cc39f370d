#include "app/apply_settings.h"

namespace torvel::app {

Result<void> apply_settings_to_runtime(DesktopRuntime& runtime,
                                       const settings::AppSettings& settings,
                                       const OverlayDictationState& dictation, bool warming,
                                       const std::function<Result<void>()>& emit_setup_changed) {
  if (auto copy = runtime.settings->lock()) {
    // Defaulted equality compares every field in order; floats by value, so NaN never matches.
    if (!(**copy == settings)) {
      if (runtime.hotkey_hook && runtime.hotkey_hook->set_hotkey) {
        runtime.hotkey_hook->set_hotkey(settings.hotkey);
      }
      **copy = settings;
    }
  }
  render_overlay(runtime.overlay, settings, dictation, warming);
  return emit_setup_changed ? emit_setup_changed() : Result<void>{};
}

}  // namespace torvel::app
