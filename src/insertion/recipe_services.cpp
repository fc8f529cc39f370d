#include "insertion/recipe_services.h"

#include <mutex>

#include "settings/settings_store.h"

namespace torvel::insertion {
namespace {

struct Slot {
  std::mutex mutex;
  RecipeServices services;
};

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
    std::lock_guard lock(slot().mutex);
    services = slot().services;
  }
  if (!services.read_settings) services.read_settings = [] { return settings::load_settings(); };
  if (!services.overlay) {
    if (auto registered = registered_dictionary_notifier()) services.overlay = *registered;
  }
  return services;
}

}  // namespace torvel::insertion
