#pragma once

// The recipe picker's global shortcut: the program holds exactly that one shortcut, or none.

#include <functional>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "platform/global_shortcut.h"
#include "settings/app_settings.h"
#include "shell/app.h"

namespace torvel::app {

// The shortcut key of a virtual key: A-Z, 0-9 of the main keyboard and F1-F12; nothing for every
// other key.
std::optional<std::string> recipe_picker_shortcut_key(std::int32_t virtual_key);

// Unregisters every global shortcut, then registers the picker's combination when recipes are
// enabled and the key and modifiers are supported. Only a refused registration is an error:
// "Failed to register recipe picker hotkey: <the service's text>". The service is the
// `platform::GlobalShortcuts` registered with the application.
Result<void> register_recipe_picker_hotkey(shell::App& app,
                                           const settings::RecipePickerHotkey& hotkey,
                                           bool recipes_enabled);

// The one way a start-up or a settings save applies the picker's shortcut: a refusal never fails
// what triggered it; it is logged as "recipe picker hotkey registration failed during <when>
// error=<text>" and the program runs on without the shortcut. Returns the refusal, if any.
std::optional<Error> apply_recipe_picker_hotkey(shell::App& app,
                                                const settings::RecipePickerHotkey& hotkey,
                                                bool recipes_enabled, std::string_view when);

// Opens or closes the recipe picker; provided by the picker's owner and registered with the
// application. Called on the shortcut service's thread: it must hand its work off and return.
struct RecipePickerOpener {
  std::function<void(shell::App&)> open;
};

// The shortcut service's handler: a press logs "recipe picker hotkey pressed" and asks the
// registered RecipePickerOpener; releases are ignored, and so is a press while the
// `platform::SessionLock` registered with the application says the session is locked.
void on_recipe_picker_hotkey(shell::App& app, const platform::Shortcut& shortcut,
                             platform::ShortcutState state);

}  // namespace torvel::app
