// The local clean-up model rows: install_detorvel_model, cancel_detorvel_model_install,
// delete_detorvel_model, verify_detorvel_model, and the clean-up benchmark run_detorvel_benchmark.
// Downloads and checks run on their own threads; each command answers at once with a fresh
// snapshot, whose detorvel.install the page follows.

#include <fmt/format.h>

#include "commands/rows.h"
#include "commands/setup_snapshot.h"
#include "core/file_io.h"
#include "core/text.h"
#include "detorvel/benchmark_suite.h"
#include "detorvel/model_install.h"
#include "detorvel/runtime.h"
#include "detorvel/verification.h"
#include "settings/data_paths.h"
#include "settings/wire/wire_tables.h"
#include "transcription/model_paths.h"

namespace torvel::commands {
namespace {

Result<detorvel::LlmCatalogEntry> catalogue_entry(const std::string& model_id) {
  auto entry = detorvel::lookup_local_llm_model(model_id);
  if (!entry) return fail(fmt::format("Unknown De-Torvel model '{}'.", model_id));
  return *entry;
}

Result<std::filesystem::path> data_root() {
  auto paths = settings::resolve_data_paths();
  if (!paths) return fail(paths.error());
  return settings::data_root(*paths);
}

void install_detorvel_model(CommandCall& call) {
  auto entry = catalogue_entry(call.text("modelId"));
  if (!entry) return call.reject(entry.error().message);
  auto root = data_root();
  if (!root) return call.reject(root.error().message);
  if (auto started = detorvel::start_detorvel_model_install(*root, *entry); !started) {
    return call.reject(started.error().message);
  }
  answer_with_snapshot(call);
}

void cancel_detorvel_model_install(CommandCall& call) {
  if (auto cancelled = detorvel::cancel_detorvel_model_install(); !cancelled) {
    return call.reject(cancelled.error().message);
  }
  answer_with_snapshot(call);
}

void verify_detorvel_model(CommandCall& call) {
  auto entry = catalogue_entry(call.text("modelId"));
  if (!entry) return call.reject(entry.error().message);
  auto root = data_root();
  if (!root) return call.reject(root.error().message);
  if (auto started = detorvel::start_detorvel_model_verify(*root, *entry); !started) {
    return call.reject(started.error().message);
  }
  answer_with_snapshot(call);
}

// Removes the model file and its verification state. The helper is stopped first, so no running
// generation keeps the file open. A download or check of this model is never pulled from under
// it; one of another model goes on undisturbed.
void delete_detorvel_model(CommandCall& call) {
  auto root = data_root();
  if (!root) return call.reject(root.error().message);
  auto entry = catalogue_entry(call.text("modelId"));
  if (!entry) return call.reject(entry.error().message);
  const auto install = detorvel::read_llm_install_status();
  // A busy record that names no model could be this one: refused too.
  if (detorvel::llm_install_busy(install.state) &&
      (!install.model_id || equals_ignore_ascii_case(*install.model_id, entry->id))) {
    return call.reject(fmt::format(
        "{} is being downloaded or checked. Wait for that to end, or cancel the download, before "
        "deleting it.",
        entry->label));
  }
  if (auto unloaded = detorvel::unload_detorvel_runtime(); !unloaded) {
    return call.reject(unloaded.error().message);
  }
  const auto path = transcription::resolve_path_under(*root, entry->relative_path);
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    // Clears the cached outcome while the file's metadata can still be read.
    detorvel::record_model_verification(path, *entry, false);
    std::filesystem::remove(path, error);
    if (error) return call.reject(os_error_text(error.value()));
  }
  detorvel::remove_verification_record(path);
  answer_with_snapshot(call);
}

// Scores the settings as the page's form holds them; nothing is read from settings.json.
void run_detorvel_benchmark(CommandCall& call) {
  const auto* settings_arg = call.value("settings");
  if (settings_arg == nullptr)
    return call.reject("invalid args `settings` for command `run_detorvel_benchmark`: missing");
  auto ai = json::from_value<settings::AiPostProcessingSettings>(*settings_arg);
  if (!ai) return call.reject(ai.error().message);
  std::vector<std::string> names;
  if (const auto* list = call.value("modelNames"); list != nullptr && !list->is_null()) {
    for (const auto& name : list->as_array())
      names.push_back(name.as_string());
  }
  auto result = detorvel::run_benchmark_suite(*ai, names);
  if (!result) return call.reject(result.error().message);
  call.resolve_written(json::to_json(*result));
}

}  // namespace

void add_detorvel_model_rows(CommandTable& table) {
  constexpr auto kRuntime = Needs::ManagersAndRuntime;
  table.set("install_detorvel_model", CommandRow(install_detorvel_model, kRuntime));
  table.set("cancel_detorvel_model_install", CommandRow(cancel_detorvel_model_install, kRuntime));
  table.set("delete_detorvel_model", CommandRow(delete_detorvel_model, kRuntime));
  table.set("verify_detorvel_model", CommandRow(verify_detorvel_model, kRuntime));
  table.set("run_detorvel_benchmark", CommandRow(run_detorvel_benchmark));
}

}  // namespace torvel::commands
