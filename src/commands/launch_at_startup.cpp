#include "commands/launch_at_startup.h"

#include <fmt/format.h>

#include "core/log.h"

namespace torvel::commands {

Result<void> apply_launch_at_startup(platform::Autostart* autostart, bool enabled) {
  if (autostart == nullptr) return fail("Launch at login is not available in this build yet.");
  auto applied = enabled ? autostart->enable() : autostart->disable();
  if (!applied) {
    log_diagnostic_info(fmt::format("launch at startup update failed enabled={} error={}", enabled,
                                    applied.error().message));
  }
  return applied;
}

}  // namespace torvel::commands
