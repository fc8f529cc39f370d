/*
 * Keeps one process-wide set of recipe services behind a mutex and hands out copies of it. Members
 * left unset are given defaults in the copy, at each call, so the stored set stays as it was
 * installed. A picker or overlay registered later is therefore picked up by the next call.
 */
#include "insertion/recipe_services.h"

#include <mutex>

#include "detorvel/cleanup_pass.h"
#include "insertion/recipe_picker.h"
#include "settings/settings_store.h"

namespace torvel::insertion {
namespace {

struct Slot {
  std::mutex mutex;
  RecipeServices services;
};

// Allocated once and not deleted, so it stays usable while other statics are destroyed at exit.
Slot& slot() {
  static auto* instance = new Slot();
  return *instance;
}

}  // namespace

void install_recipe_services(RecipeServices services) {
  std::lock_guard lock(slot().mutex);
  slot().services = std::move(services);
}

RecipeServices current_recipe_services() {
  RecipeServices services;
  {
    // Held for the copy only: the defaults are filled in without the lock.
    std::lock_guard lock(slot().mutex);
    services = slot().services;
  }
  if (!services.read_settings) services.read_settings = [] { return settings::load_settings(); };
  if (!services.run_model) {
    services.run_model = [](const RecipeModelRequest& request) -> Result<std::string> {
      auto result = detorvel::run_detorvel(
          request.app_type, request.raw_text, request.settings,
          detorvel::CleanupPrompt{request.system_prompt, request.user_message},
          request.recipe ? detorvel::CleanupFeature::Recipes : detorvel::CleanupFeature::Detorvel);
      if (!result) return fail(result.error());
      return std::move(result->text);
    };
  }
  if (!services.hide_picker) services.hide_picker = hide_registered_recipe_picker;
  if (!services.overlay) {
    if (auto registered = registered_dictionary_notifier()) services.overlay = *registered;
  }
  return services;
}

}  // namespace torvel::insertion
