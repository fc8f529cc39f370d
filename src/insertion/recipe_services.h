#pragma once

// What recipes and spoken instructions need from the rest of the program, injected so that this
// module stays below the command layer: the settings as the commands see them, the language-model
// call, hiding the picker, and the overlay.

#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "insertion/overlay_notices.h"
#include "settings/app_settings.h"

namespace torvel::insertion {

// One language-model call for a recipe: the clean-up pass with the recipe flag, one provider, no
// fallback, `enabled` not consulted. Returns the provider's checked output.
struct RecipeModelRequest {
  std::string app_type = "general";
  std::string raw_text;
  settings::AiPostProcessingSettings settings;
  std::string system_prompt;
  std::string user_message;
  bool recipe = true;
};
using RecipeModel = std::function<Result<std::string>(const RecipeModelRequest&)>;

struct RecipeServices {
  // The settings as the full snapshot gives them; load_settings() when not set.
  std::function<Result<settings::AppSettings>()> read_settings;
  // The language-model call; the clean-up pass (run_detorvel) when not set.
  RecipeModel run_model;
  // Hides the recipe picker window; the registered application's picker when not set.
  std::function<Result<void>()> hide_picker;
  // The overlay to show the processing state in; none: no overlay.
  std::optional<OverlayNotifier> overlay;
};

void install_recipe_services(RecipeServices services);
RecipeServices current_recipe_services();

}  // namespace torvel::insertion
