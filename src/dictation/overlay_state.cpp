/*
 * Supplies the overlay with settings, a controller snapshot and a flag saying whether the cleanup
 * model is still warming up. The cached settings sit behind a lock, and the functions differ in
 * what they do when it fails: show_transient_state draws with defaults,
 * render_overlay_for_snapshot draws nothing. Both end in render_controller_overlay, which works
 * out the flag anew for each drawing.
 */
#include "dictation/overlay_state.h"

#include "core/text.h"
#include "settings/normalize.h"

namespace torvel::dictation {

std::optional<settings::AppSettings> cached_app_settings(RuntimeSettings& runtime_settings) {
  auto copy = runtime_settings.lock();
  if (!copy) return std::nullopt;
  return **copy;
}

settings::AppSettings cached_or_default_settings(RuntimeSettings& runtime_settings) {
  auto copy = cached_app_settings(runtime_settings);
  return copy ? std::move(*copy) : settings::default_app_settings();
}

// A reported warm-up counts only if its runtime and model match the settings, so another model
// loading does not show. Ollama is judged more strictly: any known status except ready with the
// chosen model counts as warming. With model "a" chosen and "b" ready the result is true; with no
// status at all it is false.
bool overlay_warming_flag(const DictationPorts& ports, const settings::AppSettings& settings) {
  const auto& ai = settings.ai_post_processing;
  if (!ai.enabled) return false;
  const std::string provider = settings::normalize_cleanup_provider(ai.provider);
  const std::string ollama_model(trim(ai.ollama_model));
  if (auto status = ports.llm_runtime_status(); status && status->state == "warming") {
    bool same = false;
    if (provider == "elvar") {
      same = status->runtime == "elvar" &&
             status->model_id == settings::normalize_elvar_cleanup_model(ai.elvar_cleanup_model);
    } else if (provider == "ollama") {
      // A blank model name must not match a status whose model is blank too.
      same =
          !ollama_model.empty() && status->runtime == "ollama" && status->model_id == ollama_model;
    } else if (provider == "local") {
      same = status->runtime == "local-helper" &&
             status->model_id == ports.local_model_id(ai.local_model_id);
    }
    if (same) return true;
  }
  if (provider == "ollama" && !ollama_model.empty()) {
    auto status = ports.llm_runtime_status();
    if (!status) return false;
    return !(status->state == "ready" && status->runtime == "ollama" &&
             status->model_id == ollama_model);
  }
  return false;
}

void render_controller_overlay(const DictationPorts& ports, const settings::AppSettings& settings,
                               const ControllerSnapshot& snapshot) {
  ports.render_overlay(settings, snapshot, overlay_warming_flag(ports, settings));
}

void show_transient_state(DictationContext& context, std::string_view state) {
  auto settings = cached_or_default_settings(*context.runtime_settings);
  render_controller_overlay(context.ports, settings, display_only_controller_state(state));
}

void render_overlay_for_snapshot(DictationContext& context, const ControllerSnapshot& snapshot) {
  auto copy = context.runtime_settings->lock();
  if (!copy) return;
  // The port receives a reference to the guarded settings, so their lock is held until the drawing
  // call returns.
  render_controller_overlay(context.ports, **copy, snapshot);
}

}  // namespace torvel::dictation
