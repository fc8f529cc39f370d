#pragma once

// Running a prompt over the text selected in another application: the selection is copied with
// Ctrl+C, sent with the prompt to the language model, and the answer pasted in its place; the
// clipboard gets back what it held before.

#include <string>
#include <string_view>

#include "core/result.h"
#include "insertion/overlay_notices.h"
#include "insertion/recipe_services.h"
#include "insertion/target.h"

namespace torvel::insertion {

// Returns the pasted text (the model output, trimmed) or the error sentence.
Result<std::string> run_prompt_on_selection(const Desktop& desktop, const RecipeServices& services,
                                            std::string_view label, std::string_view prompt);
// The same on the process-wide desktop and services.
Result<std::string> run_prompt_on_selection(std::string_view label, std::string_view prompt);

// One model call for a prompt and an input; the empty text for a blank input (no call).
Result<std::string> run_recipe_prompt(const RecipeModel& model, std::string_view input,
                                      const settings::AiPostProcessingSettings& ai,
                                      std::string_view prompt);

// The window the selection is in: captured when the picker opens, before the picker takes the
// focus, and used by the next run; forgotten when the picker opened over no window.
void remember_selection_target(InsertionTarget target);
void forget_selection_target();
std::optional<InsertionTarget> remembered_selection_target();

// "“a b c”" (runs of white space joined, at most 80 characters, "…" when cut).
std::string selection_preview(std::string_view selection);
OverlayPayload recipe_overlay_payload(std::string_view label, std::string_view selection,
                                      settings::OverlayPosition position);
void show_recipe_overlay(const OverlayNotifier& notifier, std::string_view label,
                         std::string_view selection);
void dismiss_recipe_overlay(const OverlayNotifier& notifier);

}  // namespace torvel::insertion
