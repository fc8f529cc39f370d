#pragma once

// Drawing the controller state on the overlay pill and the mascot: with the runtime's settings
// copy and the warming flag of the language-model runtime, for stored and display-only states.

#include <optional>
#include <string_view>

#include "dictation/dictation_context.h"

namespace torvel::dictation {

// A copy of the runtime's settings; nothing when its lock is broken.
std::optional<settings::AppSettings> cached_app_settings(RuntimeSettings& runtime_settings);
// The copy, or the defaults of a new installation when it cannot be read.
settings::AppSettings cached_or_default_settings(RuntimeSettings& runtime_settings);

// True while the configured language-model runtime is being readied.
bool overlay_warming_flag(const DictationPorts& ports, const settings::AppSettings& settings);

void render_controller_overlay(const DictationPorts& ports, const settings::AppSettings& settings,
                               const ControllerSnapshot& snapshot);

// Draws a state that is never stored, without any event.
void show_transient_state(DictationContext& context, std::string_view state);

// Draws a stored state under the settings copy's lock; nothing when that lock is broken.
void render_overlay_for_snapshot(DictationContext& context, const ControllerSnapshot& snapshot);

}  // namespace torvel::dictation
