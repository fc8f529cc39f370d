#pragma once

// Launch at login follows the `launchAtStartup` setting through the XDG autostart entry, and a
// settings save that changes it is all or nothing.

#include "core/result.h"
#include "platform/autostart.h"
#include "settings/app_settings.h"

namespace torvel::commands {

// Enabled: the entry is written, whether or not it was there. Disabled: the entry is removed when
// there is one. Errors carry "Failed to enable launch at startup: ", "Failed to read launch at
// startup state: " or "Failed to disable launch at startup: " before the entry's own text. Without
// an entry service this build can do neither.
Result<void> apply_launch_at_startup(platform::Autostart* autostart, bool enabled);

// Makes the entry follow `next`, then saves `next`. The entry changes first, so that when the
// system refuses it nothing of the save has happened yet (the stored API key included) and the
// previous settings stay as they are; when the save fails afterwards, the entry is put back as it
// was. `previous` is what is stored now (for the log).
Result<void> persist_settings_and_apply_autostart(platform::Autostart* autostart,
                                                  const settings::AppSettings& previous,
                                                  const settings::AppSettings& next);

}  // namespace torvel::commands
