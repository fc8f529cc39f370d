/*
 * Reads and writes the settings record through one shared table, so both directions follow the
 * same description of its fields.
 */
#include "settings/settings_file.h"

#include "settings/stored_tables.h"

namespace torvel::settings {

Result<StoredAppSettings> parse_stored_settings(std::string_view text) {
  return json::read_json<StoredAppSettings>(text, stored_tables::kSettings);
}

std::string serialize_settings_json(const StoredAppSettings& stored) {
  return json::to_json(stored, stored_tables::kSettings, json::Style::Pretty);
}

}  // namespace torvel::settings
