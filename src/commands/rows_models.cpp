// The models area: install_model_preset starts the speech-model download worker, and
// cancel_model_install asks it to stop. Both answer at once with a fresh snapshot, whose
// models.install the page follows while the download runs.

#include <fmt/format.h>

#include "commands/rows.h"
#include "commands/setup_snapshot.h"
#include "settings/data_paths.h"
#include "transcription/model_catalog.h"
#include "transcription/model_download.h"

namespace torvel::commands {

void answer_with_snapshot(CommandCall& call) {
  const auto services = call.services();
  auto snapshot = refresh_setup_snapshot(services, kSnapshotHistory);
  if (!snapshot) return call.reject(snapshot.error().message);
  call.resolve_written(apply_snapshot_to_runtime(services, call.name(), *snapshot));
}

namespace {

void install_model_preset(CommandCall& call) {
  const std::string model_id = call.text("modelId");
  const auto presets = transcription::model_presets();
  const auto* preset = transcription::find_model_preset(presets, model_id);
  if (preset == nullptr) return call.reject(fmt::format("Unknown model preset '{}'.", model_id));
  auto paths = settings::resolve_data_paths();
  if (!paths) return call.reject(paths.error().message);
  auto job = transcription::install_job_for(settings::data_root(*paths), *preset,
                                            call.flag("useAsDefault"));
  // Refuses while a download runs; nobody joins the worker.
  auto worker = transcription::begin_model_install(std::move(job));
  if (!worker) return call.reject(worker.error().message);
  worker->detach();
  answer_with_snapshot(call);
}

void cancel_model_install(CommandCall& call) {
  if (auto cancelled = transcription::cancel_model_install(); !cancelled) {
    return call.reject(cancelled.error().message);
  }
  answer_with_snapshot(call);
}

}  // namespace

void add_models_rows(CommandTable& table) {
  constexpr auto kRuntime = Needs::ManagersAndRuntime;
  table.set("install_model_preset", CommandRow(install_model_preset, kRuntime));
  table.set("cancel_model_install", CommandRow(cancel_model_install, kRuntime));
}

}  // namespace torvel::commands
