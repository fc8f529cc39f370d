#pragma once

// Puts the overlay and mascot payloads on the screen: events to the two pages, the pill sized and
// placed on the monitor under the pointer, both windows kept above the others without taking the
// focus, the pill click-through unless it shows buttons.

#include "app/overlay_controller.h"
#include "shell/app.h"

namespace torvel::app {

// Presents on the main thread; a presentation older than one already applied is dropped.
void present_overlay(shell::App& app, const std::shared_ptr<OverlayPresenter>& presenter,
                     OverlayPresentation presentation);

// Places the pill at `position` of the work area of the monitor under the pointer (re-anchor) or
// of the monitor it is on. A place equal to the last one moves nothing.
void position_overlay(shell::App& app, OverlayPresenter& presenter, shell::Window& window,
                      shell::Size size, settings::OverlayAppearance appearance,
                      settings::OverlayPosition position, bool reanchor);

void set_overlay_size(shell::Window& window, shell::Size size);
void set_overlay_ignore_cursor(shell::Window& window, bool enabled);

// The mascot's size and its place at the bottom-right of the primary monitor's work area.
void reset_mascot_layout(shell::App& app, shell::Window& window);

// "Full", "Minimal": the name the placement log line uses.
std::string_view overlay_appearance_variant(settings::OverlayAppearance appearance);

}  // namespace torvel::app
