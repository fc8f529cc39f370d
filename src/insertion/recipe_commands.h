#pragma once

// The recipe commands: a saved recipe over the selection in the focused application, or over a
// text passed in (the recipes page's try-out).

#include <string>
#include <string_view>

#include "core/result.h"
#include "insertion/recipe_services.h"
#include "insertion/target.h"

namespace torvel::insertion {

// Returns the pasted text.
Result<std::string> run_recipe_with_clipboard_task(const Desktop& desktop,
                                                   const RecipeServices& services,
                                                   std::string_view recipe_id);
// Returns the model output as it came (empty for a blank input).
Result<std::string> run_recipe_task(const RecipeServices& services, std::string_view recipe_id,
                                    std::string_view input);

// The command bodies, for the dispatcher's blocking pool: the process-wide desktop and services;
// an unexpected fault becomes "Recipe worker thread panicked: {}".
Result<std::string> run_recipe_with_clipboard(std::string_view recipe_id);
Result<std::string> run_recipe(std::string_view recipe_id, std::string_view input);

}  // namespace torvel::insertion
