/*
 * Gathers settings, history, models, clean-up, audio and health into one setup snapshot, writes it
 * as JSON, and hands it to the desktop runtime and the pages. A refresh draws a revision number,
 * reads the controller, builds the rest and joins them; applying or emitting the result comes
 * afterwards. Revisions order snapshots by when their build began, so one that was slow to build
 * cannot replace a newer one. Unusable data files become listed issues where possible, so that the
 * window still opens. The revision counter, the newest applied revision and the key-file cache are
 * shared by all threads.
 */
#include "commands/setup_snapshot.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "commands/app_base.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/text.h"
#include "history/cached_reads.h"
#include "history/history_json.h"
#include "history/queries.h"
#include "history/store.h"
#include "ipc/events.h"
#include "platform/credential_store.h"
#include "platform/protected_file.h"
#include "settings/data_paths.h"
#include "settings/endpoint_confirmation.h"
#include "settings/endpoint_host.h"
#include "settings/normalize.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "settings/wire/app_settings_wire.h"
#include "transcription/install_state.h"
#include "transcription/service_client.h"

namespace torvel::commands {

namespace {

// The revision is the snapshot's last key, so the rest of its JSON can be compared alone.
constexpr std::string_view kRevisionKey = "revision";
// Must match the writer's output exactly, including the comma and the lack of spaces, and must
// change together with kRevisionKey. Text inside a JSON string cannot match it, because quotes are
// escaped there.
constexpr std::string_view kRevisionMarker = ",\"revision\":";

// The clean-up part without a clean-up source: the configured model by id, nothing installed.
DetorvelState default_detorvel_state(const settings::AppSettings& settings) {
  DetorvelState state;
  state.local_model.id = settings.ai_post_processing.local_model_id;
  state.local_runtime.state = "unloaded";
  state.local_runtime.runtime = "local-helper";
  return state;
}

// Writes the key in both cases, with null for a missing value, so readers can count on it being
// present. The optional endpoint notes in write_detorvel_snapshot are left out instead.
void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

void write_llm_model(json::Writer& w, const detorvel::LlmModelSnapshot& m) {
  w.begin_object();
  w.key("id").string(m.id);
  w.key("label").string(m.label);
  w.key("description").string(m.description);
  w.key("quantization").string(m.quantization);
  w.key("relativePath").string(m.relative_path);
  w.key("absolutePath").string(m.absolute_path);
  w.key("sizeLabel").string(m.size_label);
  w.key("expectedSizeBytes").number(static_cast<long long>(m.expected_size_bytes));
  w.key("installed").boolean(m.installed);
  w.key("verified").boolean(m.verified);
  w.key("sha256").string(m.sha256);
  w.end_object();
}

void write_llm_runtime(json::Writer& w, const detorvel::LlmRuntimeSnapshot& r) {
  w.begin_object();
  w.key("state").string(r.state);
  w.key("runtime").string(r.runtime);
  optional_text(w, "modelId", r.model_id);
  optional_text(w, "message", r.message);
  optional_text(w, "loadedAt", r.loaded_at);
  optional_text(w, "lastUsedAt", r.last_used_at);
  optional_text(w, "idleUnloadAt", r.idle_unload_at);
  w.end_object();
}

// Whether the protected key file opens to a non-empty key. Opening it derives its key with many
// hash rounds (tens of milliseconds), so the answer is kept until the file changes.
bool protected_key_readable(const std::filesystem::path& path) {
  // Path, size and write time together identify the file state that the answer belongs to. Only
  // the latest state is kept, so asking about two paths in turn would derive the key each time.
  struct Stamp {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;
    bool readable = false;
  };
  static std::mutex mutex;
  static std::optional<Stamp> last;
  std::error_code error;
  // A file that is missing or cannot be inspected counts as having no key, and the cached answer
  // is left alone.
  const auto size = std::filesystem::file_size(path, error);
  if (error) return false;
  // The stamp is taken before the file is read. If the file is replaced in between, the new answer
  // is stored under the old stamp, which the next call finds different and so reads again. Taken
  // afterwards, the stamp could tie an old answer to the new file.
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return false;
  {
    // The lock covers only the comparison, not the slow key derivation, so callers do not queue
    // behind it. Two threads may then both derive the key, and the later one to finish stores its
    // answer.
    std::lock_guard lock(mutex);
    if (last && last->path == path && last->size == size && last->written == written) {
      return last->readable;
    }
  }
  bool readable = false;
  if (auto bytes = read_whole_file(path)) {
    auto key = platform::unprotect_secret(*bytes);
    // A key made only of whitespace counts as none.
    readable = key && !trim(*key).empty();
  }
  std::lock_guard lock(mutex);
  last = Stamp{path, size, written, readable};
  return readable;
}

history::HistoryStats read_stats_or_zero(const history::HistoryStore& store) {
  auto stats = history::query_history_stats_cached(store);
  if (stats) return std::move(*stats);
  // Statistics are a side panel: their failure must not blank the whole main window.
  log_diagnostic_info(fmt::format("history statistics unavailable; showing zero totals error={}",
                                  stats.error().message));
  return {};
}

// Logs a feature's store going out of use, or coming back, once per change.
void log_feature_state(const std::vector<settings::DataFileIssue>& issues,
                       settings::DataFeature feature) {
  // Stays null when the feature has no Unavailable issue, which tells log_store_state that the
  // store is in use. Issues of other kinds do not count as an outage.
  const settings::DataFileIssue* found = nullptr;
  for (const auto& issue : issues) {
    if (issue.feature == feature && issue.kind == settings::IssueKind::Unavailable) found = &issue;
  }
  settings::log_store_state(feature, found);
}

}  // namespace

void write_history_stats(json::Writer& w, const history::HistoryStats& stats) {
  w.begin_object();
  w.key("totalDictations").number(static_cast<unsigned long long>(stats.total_dictations));
  w.key("totalWords").number(static_cast<unsigned long long>(stats.total_words));
  w.key("totalDurationMs").f64(stats.total_duration_ms);
  optional_text(w, "firstDictatedAt", stats.first_dictated_at);
  optional_text(w, "lastDictatedAt", stats.last_dictated_at);
  w.key("days").begin_array();
  for (const auto& day : stats.days) {
    w.begin_object();
    w.key("dayKey").string(day.day_key);
    w.key("dictations").number(static_cast<unsigned long long>(day.dictations));
    w.key("words").number(static_cast<unsigned long long>(day.words));
    w.key("durationMs").f64(day.duration_ms);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// Absence is shown in two ways: lastError is always present and may be null, while the
// unconfirmed-endpoint keys appear only when they have a value.
void write_detorvel_snapshot(json::Writer& w, const DetorvelSnapshot& detorvel) {
  w.begin_object();
  w.key("provider").string(detorvel.provider);
  w.key("azureApiKeyConfigured").boolean(detorvel.azure_api_key_configured);
  w.key("localModel");
  write_llm_model(w, detorvel.local_model);
  w.key("localModels").begin_array();
  for (const auto& model : detorvel.local_models)
    write_llm_model(w, model);
  w.end_array();
  w.key("localRuntime");
  write_llm_runtime(w, detorvel.local_runtime);
  w.key("install");
  json::write_json(w, detorvel.install);
  optional_text(w, "lastError", detorvel.last_error);
  if (detorvel.unconfirmed_azure_endpoint) {
    w.key("unconfirmedAzureEndpoint").string(*detorvel.unconfirmed_azure_endpoint);
  }
  if (detorvel.unconfirmed_ollama_endpoint) {
    w.key("unconfirmedOllamaEndpoint").string(*detorvel.unconfirmed_ollama_endpoint);
  }
  // Pairs each key with a pointer to its optional, so no text is copied. In the loop one
  // dereference reaches the optional and a second reaches its string.
  const std::pair<const char*, const std::optional<std::string>*> notes[] = {
      {"unconfirmedAzureEndpointAscii", &detorvel.unconfirmed_azure_endpoint_ascii},
      {"unconfirmedAzureEndpointWarning", &detorvel.unconfirmed_azure_endpoint_warning},
      {"unconfirmedOllamaEndpointAscii", &detorvel.unconfirmed_ollama_endpoint_ascii},
      {"unconfirmedOllamaEndpointWarning", &detorvel.unconfirmed_ollama_endpoint_warning},
      {"unconfirmedElvarService", &detorvel.unconfirmed_elvar_service}};
  for (const auto& [key, value] : notes) {
    if (*value) w.key(key).string(**value);
  }
  w.end_object();
}

// Writes the sections in a fixed order with the revision last. Any key added after the revision
// would be cut off from the content that emit_setup_changed compares, and a change in it alone
// would go unsent.
void write_setup_snapshot(json::Writer& w, const SetupSnapshot& snapshot) {
  w.begin_object();
  w.key("dataPaths");
  settings::write_data_paths(w, snapshot.data_paths);
  w.key("settings");
  settings::write_app_settings(w, snapshot.settings);
  // Health and models arrive as finished JSON text and are inserted unquoted.
  w.key("health").raw(transcription::health_check_result_json(snapshot.health));
  w.key("controller");
  ipc::write_controller_snapshot(w, snapshot.controller);
  w.key("history");
  history::serialize_history_entry_json(snapshot.history, w);
  w.key("stats");
  write_history_stats(w, snapshot.stats);
  w.key("models").raw(transcription::models_snapshot_json(snapshot.models));
  w.key("detorvel");
  write_detorvel_snapshot(w, snapshot.detorvel);
  w.key("audio");
  json::write_json(w, snapshot.audio);
  if (!snapshot.data_file_issues.empty()) {
    w.key("dataFileIssues").begin_array();
    for (const auto& issue : snapshot.data_file_issues) {
      w.begin_object();
      w.key("feature").string(settings::feature_name(issue.feature));
      w.key("kind").string(settings::issue_kind_name(issue.kind));
      w.key("file").string(issue.file);
      w.key("path").string(issue.path);
      w.key("reason").string(issue.reason);
      w.key("advice").string(issue.advice);
      w.end_object();
    }
    w.end_array();
  }
  w.key(kRevisionKey).number(snapshot.revision);
  w.end_object();
}

std::string setup_snapshot_json(const SetupSnapshot& snapshot) {
  std::string out;
  // Only a starting capacity to avoid repeated growth: 50 history entries reserve 4096 + 50 * 256
  // = 16896 bytes. Longer output still fits, as the string grows when needed.
  out.reserve(4096 + snapshot.history.size() * 256);
  json::Writer writer(out);
  write_setup_snapshot(writer, snapshot);
  return out;
}

// Tells whether a non-blank key can be found, without returning it. The credential store is asked
// first, then the protected file, the cached key, the environment variable named in the settings
// and last the settings field. The first hit ends the search, and a source that fails is passed
// over like an empty one.
bool azure_api_key_available(const settings::AiPostProcessingSettings& ai) {
  auto store = platform::current_credential_store();
  if (store) {
    if (auto secret = store->read_secret(settings::kCredentialService, settings::kAzureKeyAccount);
        secret && !trim(*secret).empty()) {
      return true;
    }
  }
  if (auto path = settings::azure_key_file_path(); path && protected_key_readable(*path)) {
    return true;
  }
  if (settings::cached_azure_api_key()) return true;
  const std::string variable(trim(ai.api_key_environment_variable));
  if (!variable.empty()) {
    // getenv gives null for an unset variable, so that is tested before the text is trimmed.
    if (const char* value = std::getenv(variable.c_str());
        value != nullptr && !trim(value).empty()) {
      return true;
    }
  }
  return !trim(ai.api_key).empty();
}

// Lists the input devices and works out which one would be used: the selected one if present,
// otherwise the default, otherwise the first, and an empty name when there are none. With
// "Built-in" as default and "USB Mic" attached, the selection " usb mic " gives "USB Mic"; once
// that device is gone it gives "Built-in". The selection itself is reported as stored, so the
// choice is not lost while its device is away.
ipc::AudioSnapshot build_audio_snapshot(const InputDevices& devices,
                                        const std::string& selected_microphone) {
  ipc::AudioSnapshot audio;
  for (const auto& name : devices.names) {
    // Without the empty check, a device with an empty name would be marked as default when there
    // is no default.
    const bool is_default =
        !devices.default_name.empty() && equals_ignore_ascii_case(devices.default_name, name);
    audio.input_devices.push_back(ipc::AudioInputDevice{name, name, is_default});
  }
  audio.selected_microphone = selected_microphone;
  const std::string wanted(trim(selected_microphone));
  // Points into audio.input_devices, so the list must not grow or be moved while this is in use.
  const ipc::AudioInputDevice* chosen = nullptr;
  if (!wanted.empty()) {
    for (const auto& device : audio.input_devices) {
      if (equals_ignore_ascii_case(device.id, wanted) ||
          equals_ignore_ascii_case(device.name, wanted)) {
        chosen = &device;
        break;
      }
    }
  }
  if (chosen == nullptr) {
    for (const auto& device : audio.input_devices) {
      if (device.is_default) {
        chosen = &device;
        break;
      }
    }
  }
  if (chosen == nullptr && !audio.input_devices.empty()) chosen = &audio.input_devices.front();
  audio.effective_microphone = chosen != nullptr ? chosen->name : std::string();
  return audio;
}

// Collects everything except the controller and the revision, which full_snapshot adds. It fails
// only when the base directory or data paths cannot be resolved or when no settings can be loaded
// at all; a history that will not open becomes an issue in the result.
Result<SetupSnapshot> build_setup_snapshot(const CommandServices& services,
                                           std::uint64_t history_limit) {
  auto app_base = resolve_app_base_directory();
  if (!app_base) return fail(app_base.error());
  auto paths = settings::resolve_data_paths();
  if (!paths) return fail(paths.error());
  // Kept in memory while settings.json and torvel.db are unchanged: the main window asks often.
  SetupSnapshot snapshot;
  auto loaded = settings::load_settings_cached(*paths);
  if (!loaded) {
    // A settings file or torvel.db that cannot be used turns off what needs it, not the window.
    auto despite =
        settings::load_settings_despite_unusable_files(*paths, snapshot.data_file_issues);
    // Reports the error of the first, normal load, not that of the fallback attempt.
    if (!despite) return fail(loaded.error());
    loaded = std::move(*despite);
  }
  log_feature_state(snapshot.data_file_issues, settings::DataFeature::Settings);
  log_feature_state(snapshot.data_file_issues, settings::DataFeature::UserData);

  snapshot.data_paths = *paths;
  snapshot.settings = std::move(*loaded);
  // The key lives in the secret store; a snapshot never carries it.
  snapshot.settings.ai_post_processing.api_key.clear();
  const std::filesystem::path root = settings::data_root(*paths);

  // The stored setting is raised to at least 1, then capped by the caller's limit. With a caller
  // limit of 50, a setting of 0 gives 1, a setting of 20 gives 20 and a setting of 200 gives 50.
  const std::uint64_t limit =
      std::min(std::max<std::uint64_t>(snapshot.settings.history_limit, 1), history_limit);
  const auto store = history::history_store_for_path(paths->history_path);
  // Statistics are read only once the history has opened. Otherwise both stay at their empty
  // defaults and the issue below explains why.
  if (auto recent = history::query_recent_history_cached(store, limit)) {
    snapshot.history = std::move(*recent);
    snapshot.stats = read_stats_or_zero(store);
  } else {
    // The history's features are off until it opens again; the rest of the window works.
    snapshot.data_file_issues.push_back(settings::describe_unusable_file(
        settings::DataFeature::History, store.database_path, recent.error()));
  }
  // Must follow the history query, which may have just added the issue this looks for. The
  // set-aside notices are appended afterwards and play no part in these checks.
  log_feature_state(snapshot.data_file_issues, settings::DataFeature::History);
  for (auto& notice : settings::set_aside_files())
    snapshot.data_file_issues.push_back(std::move(notice));

  snapshot.models = transcription::build_models_snapshot(root, snapshot.settings);

  // A reference into snapshot.settings, so it sees the settings with the API key already cleared.
  const auto& ai = snapshot.settings.ai_post_processing;
  DetorvelState detorvel = services.detorvel_state
                               ? services.detorvel_state(snapshot.settings, root)
                               : default_detorvel_state(snapshot.settings);
  snapshot.detorvel.provider = settings::normalize_cleanup_provider(ai.provider);
  snapshot.detorvel.azure_api_key_configured = azure_api_key_available(ai);
  snapshot.detorvel.local_model = std::move(detorvel.local_model);
  snapshot.detorvel.local_models = std::move(detorvel.local_models);
  snapshot.detorvel.local_runtime = std::move(detorvel.local_runtime);
  snapshot.detorvel.install = std::move(detorvel.install);
  snapshot.detorvel.last_error = std::move(detorvel.last_error);
  snapshot.detorvel.unconfirmed_azure_endpoint =
      settings::unconfirmed_cleanup_endpoint(ai, settings::CleanupService::Azure);
  snapshot.detorvel.unconfirmed_ollama_endpoint =
      settings::unconfirmed_cleanup_endpoint(ai, settings::CleanupService::Ollama);
  if (settings::elvar_waits_for_confirmation(snapshot.settings)) {
    snapshot.detorvel.unconfirmed_elvar_service = transcription::service_base_url("");
  }
  // The readable form and the warning are worked out only for an endpoint that awaits
  // confirmation. Otherwise they stay empty and the writer leaves their keys out.
  if (const auto& endpoint = snapshot.detorvel.unconfirmed_azure_endpoint) {
    auto view = settings::describe_endpoint_host(*endpoint);
    snapshot.detorvel.unconfirmed_azure_endpoint_ascii = std::move(view.ascii_endpoint);
    snapshot.detorvel.unconfirmed_azure_endpoint_warning = std::move(view.warning);
  }
  if (const auto& endpoint = snapshot.detorvel.unconfirmed_ollama_endpoint) {
    auto view = settings::describe_endpoint_host(*endpoint);
    snapshot.detorvel.unconfirmed_ollama_endpoint_ascii = std::move(view.ascii_endpoint);
    snapshot.detorvel.unconfirmed_ollama_endpoint_warning = std::move(view.warning);
  }

  snapshot.audio =
      build_audio_snapshot(services.input_devices ? services.input_devices() : InputDevices{},
                           snapshot.settings.selected_microphone);

  // full_snapshot reads the errors in this result to decide whether the controller must report
  // that setup is required.
  snapshot.health = transcription::build_health_check_result(*app_base, root, snapshot.settings);
  return snapshot;
}

ipc::ControllerSnapshot controller_snapshot(const CommandServices& services) {
  if (services.controller_snapshot) return services.controller_snapshot();
  return ipc::idle_controller_snapshot();
}

// The first number is 1, which leaves 0 free to mean "no revision". Relaxed ordering is enough
// because the atomic addition alone makes each number unique, and no other data is published
// through the counter.
std::uint64_t next_snapshot_revision() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Searches from the end, so a key of the same name nested earlier is not picked up. Parsing stops
// at the first non-digit: a text ending in ,"revision":42} gives 42. A missing or unreadable
// number gives 0.
std::uint64_t snapshot_json_revision(std::string_view snapshot_json) {
  const std::size_t at = snapshot_json.rfind(kRevisionMarker);
  if (at == std::string_view::npos) return 0;
  std::uint64_t revision = 0;
  const char* first = snapshot_json.data() + at + kRevisionMarker.size();
  const char* end = snapshot_json.data() + snapshot_json.size();
  if (std::from_chars(first, end, revision).ec != std::errc{}) return 0;
  return revision;
}

// Joins a controller state the caller has already read with a freshly built snapshot. A caller
// that drew its revision before reading that state passes it in; 0 asks for one to be drawn here,
// before the build begins.
Result<SetupSnapshot> full_snapshot(const CommandServices& services,
                                    ipc::ControllerSnapshot controller, std::uint64_t history_limit,
                                    std::uint64_t revision) {
  if (revision == 0) revision = next_snapshot_revision();
  auto snapshot = build_setup_snapshot(services, history_limit);
  if (!snapshot) return fail(snapshot.error());
  // Replaces whatever value the controller carried, and is false when the slot is empty.
  controller.retry_available = services.retry_available ? services.retry_available() : false;
  // Only an idle controller is switched to setup-required. One in any other state keeps it, so a
  // health error found during a dictation does not hide that dictation from the page.
  if (!snapshot->health.errors.empty() && controller.state == ipc::kStateIdle) {
    controller.state = std::string(ipc::kStateSetupRequired);
    controller.can_start = false;
  }
  snapshot->controller = std::move(controller);
  snapshot->revision = revision;
  return snapshot;
}

Result<SetupSnapshot> refresh_setup_snapshot(const CommandServices& services,
                                             std::uint64_t history_limit) {
  // Drawn before the controller is read: a later revision never holds an older controller.
  const std::uint64_t revision = next_snapshot_revision();
  return full_snapshot(services, controller_snapshot(services), history_limit, revision);
}

void emit_setup_changed(const CommandContext& context, const SetupSnapshot& snapshot) {
  emit_setup_changed(context, setup_snapshot_json(snapshot));
}

void emit_setup_changed(const CommandContext& context, std::string_view snapshot_json) {
  // A snapshot the pages already hold is not sent again: a page reading the state on its timer
  // would otherwise wake every page each time. Nor is one whose build began before that of a
  // snapshot already sent: built while a dictation was recorded, it would show the history
  // without it.
  const std::uint64_t revision = snapshot_json_revision(snapshot_json);
  // Cuts off the revision so that two snapshots differing only in that number compare as equal:
  // {"a":1,"revision":7} leaves {"a":1. Without a marker rfind returns npos, and the minimum then
  // keeps the whole text.
  const std::string_view content =
      snapshot_json.substr(0, std::min(snapshot_json.size(), snapshot_json.rfind(kRevisionMarker)));
  // The pages receive the full JSON with its revision; the shortened content is only the text to
  // compare.
  context.emit_newest_if_changed(std::string(ipc::kSetupChangedEvent),
                                 ipc::single_field_payload("snapshot", snapshot_json),
                                 std::string(content), revision);
}

// Writes the snapshot once, offers it to the runtime if it is not outdated, and returns the text
// for the command's answer in every case.
std::string apply_snapshot_to_runtime(const CommandServices& services, std::string_view command,
                                      const SetupSnapshot& snapshot) {
  std::string json = setup_snapshot_json(snapshot);
  // A snapshot whose build began before that of one already applied would put older settings
  // and an older dictation state back into the runtime (the pill would show a state it left):
  // the command still answers with it, the runtime keeps the newer one.
  static std::atomic<std::uint64_t> newest_applied{0};
  std::uint64_t newest = newest_applied.load();
  // Raises the shared maximum without a lock. A failed exchange reloads newest, so the loop ends
  // either with this revision stored or with a larger one found. With 5 stored, revision 7
  // replaces it and goes on to be applied, while revision 4 stops at once with newest still 5.
  while (snapshot.revision >= newest &&
         !newest_applied.compare_exchange_weak(newest, snapshot.revision)) {
  }
  // Revision 0 marks an unnumbered snapshot, which cannot be placed in order and is therefore not
  // held back. An equal revision passes too, so the same snapshot can be applied again.
  if (snapshot.revision != 0 && snapshot.revision < newest) {
    log_diagnostic_info(fmt::format("{} kept the runtime's newer snapshot revision={} newest={}",
                                    command, snapshot.revision, newest));
  } else if (services.desktop && services.desktop->apply_settings_to_runtime) {
    services.desktop->apply_settings_to_runtime(snapshot, json);
  } else {
    log_diagnostic_info(
        fmt::format("{} skipped runtime apply because DesktopRuntime is not managed yet", command));
  }
  return json;
}

}  // namespace torvel::commands
