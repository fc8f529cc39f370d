/*
 * Keeps the autostart entry and the stored launch setting in step. The combined save records the
 * entry's state, changes the entry, then writes the settings, and uses the recorded state to undo
 * the entry change if the write fails. An error from the entry ends the save before anything is
 * stored.
 */
#include "commands/launch_at_startup.h"

#include <fmt/format.h>

#include "core/log.h"
#include "settings/settings_store.h"

namespace torvel::commands {

Result<void> apply_launch_at_startup(platform::Autostart* autostart, bool enabled) {
  // Tested before the requested value, so without a service even a request to disable fails, and a
  // settings save that goes through here fails with it, whatever else it changes.
  if (autostart == nullptr) return fail("Launch at login is not available on this desktop.");
  if (enabled) {
    if (auto done = autostart->enable(); !done) {
      return fail(fmt::format("Failed to enable launch at startup: {}", done.error().message));
    }
    log_diagnostic_info("launch at startup enabled through the autostart plugin");
    return {};
  }
  auto state = autostart->is_enabled();
  if (!state) {
    return fail(fmt::format("Failed to read launch at startup state: {}", state.error().message));
  }
  if (!*state) {
    log_diagnostic_info("launch at startup disable skipped: autostart was not enabled");
    return {};
  }
  if (auto done = autostart->disable(); !done) {
    return fail(fmt::format("Failed to disable launch at startup: {}", done.error().message));
  }
  log_diagnostic_info("launch at startup disabled through the autostart plugin");
  return {};
}

Result<void> persist_settings_and_apply_autostart(platform::Autostart* autostart,
                                                  const settings::AppSettings& previous,
                                                  const settings::AppSettings& next) {
  log_diagnostic_info(
      fmt::format("persist_settings_and_apply_autostart start previous_launch_at_startup={} "
                  "next_launch_at_startup={} previous_mascot_enabled={} next_mascot_enabled={}",
                  previous.launch_at_startup, next.launch_at_startup, previous.mascot_enabled,
                  next.mascot_enabled));
  // What the entry was, to put it back should the save fail after the entry changed.
  std::optional<bool> entry_before;
  if (autostart != nullptr) {
    // A failed read does not stop the save; it leaves the earlier state unknown, and then no
    // restore is attempted.
    if (auto state = autostart->is_enabled()) entry_before = *state;
  }
  if (auto applied = apply_launch_at_startup(autostart, next.launch_at_startup); !applied) {
    log_diagnostic_info(
        fmt::format("persist_settings_and_apply_autostart apply_autostart failed "
                    "error={}",
                    applied.error().message));
    return applied;
  }
  if (auto saved = settings::persist_settings(next); !saved) {
    // Only a real change is undone. If the entry was off and the new setting is on, it was just
    // enabled and is disabled again; if it was on already, both values match and it is left alone.
    if (entry_before && *entry_before != next.launch_at_startup) {
      auto restored = *entry_before ? autostart->enable() : autostart->disable();
      // A failed restore is only logged, and the caller still gets the save error, which is what
      // caused the rollback.
      if (!restored) {
        log_diagnostic_info(
            fmt::format("persist_settings_and_apply_autostart entry restore "
                        "failed error={}",
                        restored.error().message));
      }
    }
    return saved;
  }
  log_diagnostic_info("persist_settings_and_apply_autostart save_settings complete");
  log_diagnostic_info("persist_settings_and_apply_autostart complete");
  return {};
}

}  // namespace torvel::commands
