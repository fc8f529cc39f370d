/*
 * Reads the analytics switch from the settings file, afresh on each call.
 */
#include "telemetry/consent.h"

#include "core/file_io.h"
#include "settings/data_paths.h"
#include "settings/settings_file.h"

namespace torvel::telemetry {

Result<bool> analytics_enabled_in(const std::filesystem::path& settings_path) {
  auto text = read_file(settings_path);
  if (!text) {
    // Only a missing file means off; other read failures are passed on as errors, so callers can
    // tell the two apart.
    if (text.error().kind == ErrorKind::NotFound) return false;
    return fail(text.error());
  }
  auto stored = settings::parse_stored_settings(*text);
  if (!stored) return fail(stored.error());
  return stored->analytics_enabled;
}

Result<bool> analytics_enabled() {
  auto paths = settings::resolve_data_paths();
  if (!paths) return fail(paths.error());
  return analytics_enabled_in(paths->settings_path);
}

}  // namespace torvel::telemetry
