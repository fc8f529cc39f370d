/*
 * Turns the configured key and modifiers into a global shortcut and reacts when it is pressed.
 * Registering first asks the service to drop what it holds, so a changed setting replaces the
 * earlier combination. The service, the session lock and the opener are all looked up in the
 * application's state at the moment of use; a press does without a missing lock or opener, while a
 * registration needs the service.
 */
#include "app/recipe_picker_hotkey.h"

#include <fmt/format.h>

#include "core/log.h"
#include "dictation/hotkey_capture.h"
#include "platform/session_lock.h"

namespace torvel::app {
namespace {

const char* flag(bool value) {
  return value ? "true" : "false";
}

std::string vk_text(std::int32_t virtual_key) {
  return fmt::format("0x{:02X}", static_cast<std::uint32_t>(virtual_key));
}

}  // namespace

// Letter and digit codes equal their ASCII characters, so the cast yields the last character of
// the name: 0x41 gives "KeyA" and 0x39 gives "Digit9".
std::optional<std::string> recipe_picker_shortcut_key(std::int32_t virtual_key) {
  if (virtual_key >= 0x41 && virtual_key <= 0x5A) {
    return std::string("Key") + static_cast<char>(virtual_key);
  }
  if (virtual_key >= 0x30 && virtual_key <= 0x39) {
    return std::string("Digit") + static_cast<char>(virtual_key);
  }
  // 0x70 - 0x6F is 1, so the range starts at F1 and ends with 0x7B as F12.
  if (virtual_key >= 0x70 && virtual_key <= 0x7B) return fmt::format("F{}", virtual_key - 0x6F);
  return std::nullopt;
}

Result<void> register_recipe_picker_hotkey(shell::App& app,
                                           const settings::RecipePickerHotkey& hotkey,
                                           bool recipes_enabled) {
  auto service = app.state().get<platform::GlobalShortcuts>();
  if (service) {
    if (auto cleared = service->unregister_all(); !cleared) {
      log_diagnostic_info(fmt::format("recipe picker unregister_all failed error={} (continuing)",
                                      cleared.error().message));
    }
  }
  // Tested after the clearing above, so turning recipes off also drops the combination registered
  // before.
  if (!recipes_enabled) {
    log_diagnostic_info("recipe picker hotkey disabled");
    return {};
  }
  auto key = recipe_picker_shortcut_key(hotkey.virtual_key);
  // An unsupported key, or one with none of the three modifiers, counts as success with no new
  // shortcut; the reason goes to the log alone.
  if (!key || !(hotkey.ctrl || hotkey.shift || hotkey.alt)) {
    log_diagnostic_info(
        fmt::format("recipe picker hotkey not registered: unsupported virtual_key={}",
                    vk_text(hotkey.virtual_key)));
    return {};
  }
  // Reached only when there is something to register, so a missing service is no error for a
  // disabled or unsupported hotkey.
  if (!service) {
    return fail(
        "Failed to register recipe picker hotkey: the global shortcut service is not "
        "running.");
  }
  const platform::Shortcut shortcut{hotkey.ctrl, hotkey.shift, hotkey.alt, *key};
  if (auto registered = service->register_shortcut(shortcut); !registered) {
    return fail("Failed to register recipe picker hotkey: " + registered.error().message);
  }
  log_diagnostic_info(fmt::format(
      "recipe picker hotkey registered ctrl={} shift={} alt={} virtual_key={}", flag(hotkey.ctrl),
      flag(hotkey.shift), flag(hotkey.alt), vk_text(hotkey.virtual_key)));
  return {};
}

std::optional<Error> apply_recipe_picker_hotkey(shell::App& app,
                                                const settings::RecipePickerHotkey& hotkey,
                                                bool recipes_enabled, std::string_view when) {
  auto registered = register_recipe_picker_hotkey(app, hotkey, recipes_enabled);
  if (registered) return std::nullopt;
  log_diagnostic_info(fmt::format("recipe picker hotkey registration failed during {} error={}",
                                  when, registered.error().message));
  return registered.error();
}

void on_recipe_picker_hotkey(shell::App& app, const platform::Shortcut&,
                             platform::ShortcutState state) {
  if (state != platform::ShortcutState::Pressed) return;
  // The hotkey recorder is listening: the combination is being recorded, not used.
  if (dictation::hotkey_capture_active()) {
    log_diagnostic_info("recipe picker hotkey ignored while a hotkey is recorded");
    return;
  }
  // Nothing opens behind a lock screen. (While a screen locker holds the keyboard, the
  // shortcut's passive grab cannot fire at all.)
  if (auto lock = app.state().get<platform::SessionLock>()) {
    if (auto reason = lock->locked_reason()) {
      log_diagnostic_info(fmt::format("recipe picker hotkey press ignored reason={}", *reason));
      return;
    }
  }
  log_diagnostic_info("recipe picker hotkey pressed");
  // An empty std::function throws when called, so an opener without a target is passed over like a
  // missing one.
  if (auto opener = app.state().get<RecipePickerOpener>(); opener && opener->open) {
    opener->open(app);
  }
}

}  // namespace torvel::app
