/*
 * Changes the stored mascot value and brings the runtime in line with it. The stored settings are
 * loaded first to decide whether a save is needed; both outcomes then build a new snapshot, apply
 * it to the runtime and return it. An error at any of the load, save or snapshot steps ends the
 * call before the runtime is touched.
 */
#include "commands/mascot_setting.h"

#include <fmt/format.h>

#include "core/log.h"
#include "settings/settings_store.h"

namespace torvel::commands {
namespace {

constexpr std::uint64_t kMascotSnapshotHistory = 100;

}  // namespace

Result<SetupSnapshot> set_mascot_enabled(const CommandContext& context, bool enabled) {
  log_diagnostic_info(fmt::format("set_mascot_enabled start enabled={}", enabled));
  auto loaded = settings::load_settings();
  if (!loaded) return fail(loaded.error());
  const auto services = context.services();
  if (loaded->mascot_enabled == enabled) {
    log_diagnostic_info(
        fmt::format("set_mascot_enabled no-op enabled={} current_matches=true", enabled));
    // Even with nothing to save, the runtime is given a new snapshot, so a repeated request still
    // brings it and the pages up to the stored value.
    auto snapshot = refresh_setup_snapshot(services, kMascotSnapshotHistory);
    if (!snapshot) return fail(snapshot.error());
    apply_snapshot_to_runtime(services, "set_mascot_enabled", *snapshot);
    log_diagnostic_info(fmt::format("set_mascot_enabled no-op applied snapshot mascot_enabled={}",
                                    snapshot->settings.mascot_enabled));
    return snapshot;
  }
  log_diagnostic_info(fmt::format("set_mascot_enabled saving enabled={}", enabled));
  // Only this one value changes, even when another save came in since the load.
  auto saved = settings::update_settings([enabled](settings::AppSettings& settings) {
    settings.mascot_enabled = enabled;
    return Result<void>{};
  });
  if (!saved) return fail(saved.error());
  log_diagnostic_info(fmt::format("set_mascot_enabled saved enabled={}", enabled));
  auto snapshot = refresh_setup_snapshot(services, kMascotSnapshotHistory);
  // The save has already happened here, so an error means that the new value is stored but was not
  // applied to the runtime by this call.
  if (!snapshot) return fail(snapshot.error());
  log_diagnostic_info(
      fmt::format("set_mascot_enabled reloaded snapshot mascot_enabled={} controller_state={}",
                  snapshot->settings.mascot_enabled, snapshot->controller.state));
  apply_snapshot_to_runtime(services, "set_mascot_enabled", *snapshot);
  log_diagnostic_info(
      fmt::format("set_mascot_enabled complete enabled={} snapshot_mascot_enabled={}", enabled,
                  snapshot->settings.mascot_enabled));
  return snapshot;
}

}  // namespace torvel::commands
