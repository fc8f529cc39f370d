// Settings subcommands: the data paths, the defaults, load, save, the backup form and the secret
// store, all against the data folder that the environment selects (APPDATA, XDG_CONFIG_HOME ...).
// The Azure OpenAI key is never printed.

#include <iostream>

#include "command_registry.h"
#include "core/json/text_reader.h"
#include "core/json/writer.h"
#include "core/text.h"
#include "settings/data_paths.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "settings/wire/app_settings_wire.h"

namespace torvel::devtool {
namespace {

using namespace torvel::settings;

// Shared by the defaults, load and save commands, so their outputs have the same pretty form and
// can be compared directly.
Result<void> print_settings(const AppSettings& settings) {
  std::cout << app_settings_to_json(settings, json::Style::Pretty) << "\n";
  return {};
}

Result<void> paths_command(Args) {
  auto paths = resolve_data_paths();
  if (!paths) return fail(paths.error());
  std::string out;
  json::Writer writer(out, json::Style::Pretty);
  write_data_paths(writer, *paths);
  std::cout << out << "\n";
  return {};
}

Result<void> defaults_command(Args) {
  return print_settings(default_app_settings());
}

Result<void> load_command(Args) {
  auto settings = load_settings();
  if (!settings) return fail(settings.error());
  return print_settings(*settings);
}

// Parses all of standard input, saves it, then loads the result again. Each step returns its error
// at once, so a later step never works on a failed one.
Result<void> save_command(Args) {
  const std::string text = read_stdin();
  json::TextReader reader(text);
  auto settings = deserialize_app_settings_json(reader);
  if (!settings) return fail(settings.error());
  // The reader must also finish without an error before anything is written; input that fails here
  // leaves the saved settings as they were.
  if (!reader.finish()) return fail(reader.error());
  if (auto saved = persist_settings(*settings); !saved) return saved;
  // Loading again shows what a later settings-load would give, including anything that saving or
  // loading changes, and not an echo of the input.
  auto loaded = load_settings();
  if (!loaded) return fail(loaded.error());
  return print_settings(*loaded);
}

Result<void> backup_command(Args) {
  auto settings = load_settings();
  if (!settings) return fail(settings.error());
  std::cout << backup_settings_json(*settings) << "\n";
  return {};
}

Result<void> secret_store_command(Args) {
  // A default block serves only to carry the key to the store. The saved settings are neither
  // loaded nor persisted by this command.
  AiPostProcessingSettings block;
  block.api_key = read_stdin();
  auto stored = store_azure_api_key(block);
  if (!stored) return fail(stored.error());
  std::string out;
  json::Writer writer(out);
  // The result holds a boolean of its own, so the command can succeed and still print
  // "stored":false; an error takes the earlier return.
  writer.begin_object().key("stored").boolean(*stored).end_object();
  std::cout << out << "\n";
  return {};
}

// A missing key is an answer here, not a failure: the command prints "configured":false with the
// reason and succeeds. It fails only when the settings cannot be loaded.
Result<void> secret_read_command(Args) {
  auto settings = load_settings();
  if (!settings) return fail(settings.error());
  auto found = find_azure_api_key(settings->ai_post_processing);
  std::string out;
  json::Writer writer(out);
  // The object stays open across the branch, which adds either "source" or "reason", and is closed
  // once after it.
  writer.begin_object().key("configured").boolean(found.has_value());
  if (found) {
    writer.key("source").string(azure_key_source_name(found->source));
  } else {
    writer.key("reason").string(found.error().message);
  }
  writer.end_object();
  std::cout << out << "\n";
  return {};
}

TORVEL_DEVTOOL_COMMAND("paths", "(the data paths as JSON)", paths_command);
TORVEL_DEVTOOL_COMMAND("settings-defaults", "(the default settings as JSON)", defaults_command);
TORVEL_DEVTOOL_COMMAND("settings-load", "(the saved settings as JSON)", load_command);
TORVEL_DEVTOOL_COMMAND("settings-save", "< settings.json (camelCase form)", save_command);
TORVEL_DEVTOOL_COMMAND("settings-backup", "(the settings part of a backup)", backup_command);
TORVEL_DEVTOOL_COMMAND("secret-store", "< key (stores the Azure OpenAI key)", secret_store_command);
TORVEL_DEVTOOL_COMMAND("secret-read", "(whether a key is configured, and where)",
                       secret_read_command);

}  // namespace
}  // namespace torvel::devtool
