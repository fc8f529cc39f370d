/*
 * Looks up a saved recipe by id and runs its prompt, either on the selection in the focused
 * application or on text the caller passes in. The two task functions take their services, and
 * where needed the desktop, as parameters. The two entry points at the end fetch the process-wide
 * ones and run the matching task inside an exception guard, so failures reach the caller as error
 * results.
 */
#include "insertion/recipe_commands.h"

#include <fmt/format.h>

#include <exception>

#include "core/log.h"
#include "core/text.h"
#include "insertion/selection_prompt.h"

namespace torvel::insertion {
namespace {

constexpr std::string_view kRecipesOff = "Recipes are turned off in Torvel settings.";

// Holds copies, because the settings they come from are a local of find_recipe and are gone once
// it returns.
struct FoundRecipe {
  settings::Recipe recipe;
  settings::AiPostProcessingSettings ai;
};

// The first recipe with this id, compared byte for byte.
Result<FoundRecipe> find_recipe(const RecipeServices& services, std::string_view id) {
  auto settings = services.read_settings();
  if (!settings) return fail(settings.error());
  // Checked before the search, so with recipes turned off the caller gets this error whether or
  // not the id exists.
  if (!settings->recipes_enabled) return fail(std::string(kRecipesOff));
  for (const auto& recipe : settings->recipes) {
    if (recipe.id == id) return FoundRecipe{recipe, settings->ai_post_processing};
  }
  return fail(fmt::format("Recipe {} was not found.", id), ErrorKind::NotFound);
}

// An error result from fn passes through unchanged; only a thrown exception is turned into the
// worker message. The callers fetch the services inside fn, so a throw there is caught too.
template <typename Fn>
Result<std::string> guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& error) {
    return fail(fmt::format("Recipe worker thread panicked: {}", error.what()));
  } catch (...) {
    return fail("Recipe worker thread panicked: unknown fault");
  }
}

}  // namespace

Result<std::string> run_recipe_with_clipboard_task(const Desktop& desktop,
                                                   const RecipeServices& services,
                                                   std::string_view recipe_id) {
  std::string id(trim(recipe_id));
  if (id.empty()) return fail("Recipe id is required.");
  log_diagnostic_info("run_recipe_with_clipboard start recipe_id=" + id);
  auto found = find_recipe(services, id);
  if (!found) return fail(found.error());
  return run_prompt_on_selection(desktop, services, found->recipe.name, found->recipe.prompt);
}

Result<std::string> run_recipe_task(const RecipeServices& services, std::string_view recipe_id,
                                    std::string_view input) {
  std::string id(trim(recipe_id));
  if (id.empty()) return fail("Recipe id is required.");
  std::string_view trimmed = trim(input);
  // Blank input succeeds with an empty string before the settings are read, so input "  " gives ""
  // even for an unknown id.
  if (trimmed.empty()) {
    log_diagnostic_info("run_recipe skipped: empty input");
    return std::string();
  }
  auto found = find_recipe(services, id);
  if (!found) return fail(found.error());
  const settings::Recipe* recipe = &found->recipe;
  // Logs the length of the input, not its text.
  log_diagnostic_info(fmt::format("run_recipe started id={} name={} input_len={}", recipe->id,
                                  recipe->name, trimmed.size()));
  auto output = run_recipe_prompt(services.run_model, trimmed, found->ai, recipe->prompt);
  if (!output) {
    log_diagnostic_info(
        fmt::format("run_recipe failed id={} error={}", recipe->id, output.error().message));
    return fail(output.error());
  }
  log_diagnostic_info(
      fmt::format("run_recipe completed id={} output_len={}", recipe->id, output->size()));
  return output;
}

Result<std::string> run_recipe_with_clipboard(std::string_view recipe_id) {
  return guarded([&]() -> Result<std::string> {
    // Tested before the desktop is fetched, so a blank id gets its own error even when no desktop
    // is available.
    if (trim(recipe_id).empty()) return fail("Recipe id is required.");
    auto desktop = current_desktop();
    if (!desktop) return fail(desktop.error());
    return run_recipe_with_clipboard_task(*desktop, current_recipe_services(), recipe_id);
  });
}

Result<std::string> run_recipe(std::string_view recipe_id, std::string_view input) {
  return guarded([&]() { return run_recipe_task(current_recipe_services(), recipe_id, input); });
}

}  // namespace torvel::insertion
