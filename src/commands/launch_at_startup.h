#pragma once

// Launch at login follows the `launchAtStartup` setting through the XDG autostart entry.

#include "core/result.h"
#include "platform/autostart.h"

namespace torvel::commands {

// Enables or disables the entry; without an entry service this build cannot do either.
Result<void> apply_launch_at_startup(platform::Autostart* autostart, bool enabled);

}  // namespace torvel::commands
