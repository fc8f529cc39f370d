#include "commands/setup_snapshot.h"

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

namespace torvel::commands {

namespace {

// The clean-up part without a clean-up source: the configured model by id, nothing installed.
DetorvelState default_detorvel_state(const settings::AppSettings& settings) {
  DetorvelState state;
  state.local_model.id = settings.ai_post_processing.local_model_id;
  state.local_runtime.state = "unloaded";
  state.local_runtime.runtime = "local-helper";
  return state;
}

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
  struct Stamp {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;
    bool readable = false;
  };
  static std::mutex mutex;
  static std::optional<Stamp> last;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return false;
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return false;
  {
    std::lock_guard lock(mutex);
    if (last && last->path == path && last->size == size && last->written == written) {
      return last->readable;
    }
  }
  bool readable = false;
  if (auto bytes = read_whole_file(path)) {
    auto key = platform::unprotect_secret(*bytes);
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
  const std::pair<const char*, const std::optional<std::string>*> notes[] = {
      {"unconfirmedAzureEndpointAscii", &detorvel.unconfirmed_azure_endpoint_ascii},
      {"unconfirmedAzureEndpointWarning", &detorvel.unconfirmed_azure_endpoint_warning},
      {"unconfirmedOllamaEndpointAscii", &detorvel.unconfirmed_ollama_endpoint_ascii},
      {"unconfirmedOllamaEndpointWarning", &detorvel.unconfirmed_ollama_endpoint_warning}};
  for (const auto& [key, value] : notes) {
    if (*value) w.key(key).string(**value);
  }
  w.end_object();
}

void write_setup_snapshot(json::Writer& w, const SetupSnapshot& snapshot) {
  w.begin_object();
  w.key("dataPaths");
  settings::write_data_paths(w, snapshot.data_paths);
  w.key("settings");
  settings::write_app_settings(w, snapshot.settings);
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
  w.end_object();
}

std::string setup_snapshot_json(const SetupSnapshot& snapshot) {
  std::string out;
  out.reserve(4096 + snapshot.history.size() * 256);
  json::Writer writer(out);
  write_setup_snapshot(writer, snapshot);
  return out;
}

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
    if (const char* value = std::getenv(variable.c_str());
        value != nullptr && !trim(value).empty()) {
      return true;
    }
  }
  return !trim(ai.api_key).empty();
}

ipc::AudioSnapshot build_audio_snapshot(const InputDevices& devices,
                                        const std::string& selected_microphone) {
  ipc::AudioSnapshot audio;
  for (const auto& name : devices.names) {
    const bool is_default =
        !devices.default_name.empty() && equals_ignore_ascii_case(devices.default_name, name);
    audio.input_devices.push_back(ipc::AudioInputDevice{name, name, is_default});
  }
  audio.selected_microphone = selected_microphone;
  const std::string wanted(trim(selected_microphone));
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

Result<SetupSnapshot> build_setup_snapshot(const CommandServices& services,
                                           std::uint64_t history_limit) {
  auto app_base = resolve_app_base_directory();
  if (!app_base) return fail(app_base.error());
  auto paths = settings::resolve_data_paths();
  if (!paths) return fail(paths.error());
  // Kept in memory while settings.json and torvel.db are unchanged: the main window asks often.
  auto loaded = settings::load_settings_cached(*paths);
  if (!loaded) return fail(loaded.error());

  SetupSnapshot snapshot;
  snapshot.data_paths = *paths;
  snapshot.settings = std::move(*loaded);
  // The key lives in the secret store; a snapshot never carries it.
  snapshot.settings.ai_post_processing.api_key.clear();
  const std::filesystem::path root = settings::data_root(*paths);

  const std::uint64_t limit =
      std::min(std::max<std::uint64_t>(snapshot.settings.history_limit, 1), history_limit);
  const auto store = history::history_store_for_path(paths->history_path);
  auto recent = history::query_recent_history_cached(store, limit);
  if (!recent) return fail(recent.error());
  snapshot.history = std::move(*recent);
  snapshot.stats = read_stats_or_zero(store);

  snapshot.models = transcription::build_models_snapshot(root, snapshot.settings);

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

  snapshot.health = transcription::build_health_check_result(*app_base, root, snapshot.settings);
  return snapshot;
}

ipc::ControllerSnapshot controller_snapshot(const CommandServices& services) {
  if (services.controller_snapshot) return services.controller_snapshot();
  return ipc::idle_controller_snapshot();
}

Result<SetupSnapshot> full_snapshot(const CommandServices& services,
                                    ipc::ControllerSnapshot controller,
                                    std::uint64_t history_limit) {
  auto snapshot = build_setup_snapshot(services, history_limit);
  if (!snapshot) return fail(snapshot.error());
  controller.retry_available = services.retry_available ? services.retry_available() : false;
  if (!snapshot->health.errors.empty() && controller.state == ipc::kStateIdle) {
    controller.state = std::string(ipc::kStateSetupRequired);
    controller.can_start = false;
  }
  snapshot->controller = std::move(controller);
  return snapshot;
}

Result<SetupSnapshot> refresh_setup_snapshot(const CommandServices& services,
                                             std::uint64_t history_limit) {
  return full_snapshot(services, controller_snapshot(services), history_limit);
}

void emit_setup_changed(const CommandContext& context, const SetupSnapshot& snapshot) {
  emit_setup_changed(context, setup_snapshot_json(snapshot));
}

void emit_setup_changed(const CommandContext& context, std::string_view snapshot_json) {
  // A snapshot the pages already hold is not sent again: a page reading the state on its timer
  // would otherwise wake every page each time.
  context.emit_if_changed(std::string(ipc::kSetupChangedEvent),
                          ipc::single_field_payload("snapshot", snapshot_json));
}

std::string apply_snapshot_to_runtime(const CommandServices& services, std::string_view command,
                                      const SetupSnapshot& snapshot) {
  std::string json = setup_snapshot_json(snapshot);
  if (services.desktop && services.desktop->apply_settings_to_runtime) {
    services.desktop->apply_settings_to_runtime(snapshot, json);
  } else {
    log_diagnostic_info(
        fmt::format("{} skipped runtime apply because DesktopRuntime is not managed yet", command));
  }
  return json;
}

}  // namespace torvel::commands
