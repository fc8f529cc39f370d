#pragma once

// The setup snapshot: the whole state the main window draws (data folders, settings, speech
// health, controller, recent history with statistics, speech models, the clean-up state and the
// microphones). Built afresh for every request; the settings, the recent history and the
// statistics come from copies kept while their files are unchanged.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "commands/services.h"
#include "core/json/writer.h"
#include "core/result.h"
#include "history/history_entry.h"
#include "ipc/controller_records.h"
#include "ipc/setup_records.h"
#include "settings/app_settings.h"
#include "settings/data_file_issues.h"
#include "transcription/health_check.h"
#include "transcription/model_catalog.h"

namespace torvel::commands {

// History limits of the callers: command answers and refreshes, the first load of the main
// window, and callers that read only the settings.
inline constexpr std::uint64_t kSnapshotHistory = 100;
inline constexpr std::uint64_t kFastSnapshotHistory = 20;
inline constexpr std::uint64_t kSettingsOnlyHistory = 1;

// The clean-up's state as the main window shows it.
struct DetorvelSnapshot {
  std::string provider = "azure";  // normalised: "azure", "ollama", "local", "elvar"
  // A key can be found; the key itself never enters a snapshot.
  bool azure_api_key_configured = false;
  detorvel::LlmModelSnapshot local_model;  // never absent: an unknown id shows the default entry
  std::vector<detorvel::LlmModelSnapshot> local_models;
  detorvel::LlmRuntimeSnapshot local_runtime;
  ipc::LlmInstallStatus install;
  std::optional<std::string> last_error;
  // The endpoints that settings from elsewhere (a restored backup) named and the user has not
  // confirmed yet: clean-up sends nothing there until then. Absent when there is none.
  std::optional<std::string> unconfirmed_azure_endpoint;
  std::optional<std::string> unconfirmed_ollama_endpoint;
  // Beside each: the address with its host in ASCII form (when that differs from the host as
  // written) and a warning about the host name (mixed scripts, not a valid name).
  std::optional<std::string> unconfirmed_azure_endpoint_ascii;
  std::optional<std::string> unconfirmed_azure_endpoint_warning;
  std::optional<std::string> unconfirmed_ollama_endpoint_ascii;
  std::optional<std::string> unconfirmed_ollama_endpoint_warning;
  // The Elvar cloud service's address while settings from elsewhere turned the service on and
  // the user has not confirmed it: no recording or text goes there until then.
  std::optional<std::string> unconfirmed_elvar_service;
};

struct SetupSnapshot {
  settings::TorvelDataPaths data_paths;
  settings::AppSettings settings;
  transcription::HealthCheckResult health;
  ipc::ControllerSnapshot controller;
  std::vector<history::HistoryEntry> history;
  history::HistoryStats stats;
  transcription::ModelsSnapshot models;
  DetorvelSnapshot detorvel;
  ipc::AudioSnapshot audio;
  // The data files Torvel could not use (their features are off meanwhile) and those it set aside
  // at start; written as "dataFileIssues" only when there is one.
  std::vector<settings::DataFileIssue> data_file_issues;
  // When the build began, in this run's order of builds: a page keeps the snapshot of the latest
  // build, however late an earlier one is delivered (one answered or sent after it was read).
  std::uint64_t revision = 0;
};

// The next build's revision: drawn before anything of the build is read.
std::uint64_t next_snapshot_revision();
// The revision written at the end of a snapshot's JSON; 0 when there is none.
std::uint64_t snapshot_json_revision(std::string_view snapshot_json);

// The statistics object: totals, first and last dictation (null before the first), the days.
void write_history_stats(json::Writer& writer, const history::HistoryStats& stats);

void write_detorvel_snapshot(json::Writer& writer, const DetorvelSnapshot& detorvel);

// Compact JSON with the nine keys in order ("dataFileIssues" after them when there are issues),
// then `revision`, always last; the API key is always written as "".
void write_setup_snapshot(json::Writer& writer, const SetupSnapshot& snapshot);
std::string setup_snapshot_json(const SetupSnapshot& snapshot);

// Every part but `controller` (left idle). Fails, with the failing step's own text, only when the
// application folder or the data paths cannot be found, or the settings cannot be read for a
// reason other than their files. A history, torvel.db or settings.json that cannot be used
// leaves its part empty (the settings' defaults) and adds an issue that names the file.
Result<SetupSnapshot> build_setup_snapshot(const CommandServices& services,
                                           std::uint64_t history_limit);

// The live controller, or the idle one while no controller is part of the build.
ipc::ControllerSnapshot controller_snapshot(const CommandServices& services);

// The setup part plus the controller; an idle controller with setup errors shows as
// "SetupRequired" that cannot start. `revision` 0 draws one now, after the controller was read.
Result<SetupSnapshot> full_snapshot(const CommandServices& services,
                                    ipc::ControllerSnapshot controller, std::uint64_t history_limit,
                                    std::uint64_t revision = 0);
// A revision, then controller_snapshot, then full_snapshot.
Result<SetupSnapshot> refresh_setup_snapshot(const CommandServices& services,
                                             std::uint64_t history_limit = kSnapshotHistory);

// {"snapshot":<snapshot>} under "setup-changed-event" to every window, unless the windows were
// sent the same snapshot last (the revision aside) or one of a later build; failures are dropped.
void emit_setup_changed(const CommandContext& context, const SetupSnapshot& snapshot);
// The same with the snapshot already written.
void emit_setup_changed(const CommandContext& context, std::string_view snapshot_json);

// Hands the snapshot to the running desktop (which broadcasts it); without one, logs
// "<command> skipped runtime apply because DesktopRuntime is not managed yet". Returns the
// snapshot's JSON, written once for the broadcast and the command's answer.
std::string apply_snapshot_to_runtime(const CommandServices& services, std::string_view command,
                                      const SetupSnapshot& snapshot);

// Whether an Azure OpenAI key can be found. Only reads: never moves, copies or caches a key.
bool azure_api_key_available(const settings::AiPostProcessingSettings& settings);

// The microphones as the snapshot shows them.
ipc::AudioSnapshot build_audio_snapshot(const InputDevices& devices,
                                        const std::string& selected_microphone);

}  // namespace torvel::commands
