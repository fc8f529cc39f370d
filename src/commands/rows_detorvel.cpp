// The rows of the clean-up area: the runtime's load and unload, the provider checks of the
// settings page and the Ollama model list. The local model installs
// (install_detorvel_model, cancel_detorvel_model_install, delete_detorvel_model,
// verify_detorvel_model) and run_detorvel_benchmark are not part of this build yet and keep the
// table's default answer.

#include <fmt/format.h>

#include <optional>
#include <string>

#include "commands/rows.h"
#include "commands/setup_snapshot.h"
#include "detorvel/connection_tests.h"
#include "detorvel/runtime.h"
#include "settings/endpoint_confirmation.h"
#include "settings/normalize.h"
#include "settings/settings_store.h"
#include "settings/wire/app_settings_wire.h"
#include "transcription/service_client.h"

namespace torvel::commands {
namespace {

constexpr std::uint64_t kRuntimeSnapshotHistory = 100;

Result<settings::AiPostProcessingSettings> settings_argument(const CommandCall& call) {
  const json::Value* value = call.value("settings");
  if (value == nullptr) return fail("invalid args `settings`: missing value");
  return settings::deserialize_ai_post_processing_settings(*value);
}

// A new snapshot handed to the desktop, which broadcasts it; its JSON.
Result<std::string> snapshot_ending(const CommandServices& services, std::string_view command) {
  auto snapshot = refresh_setup_snapshot(services, kRuntimeSnapshotHistory);
  if (!snapshot) return fail(snapshot.error());
  return apply_snapshot_to_runtime(services, command, *snapshot);
}

void load_runtime(CommandCall& call) {
  const auto services = call.services();
  auto first = refresh_setup_snapshot(services, kRuntimeSnapshotHistory);
  if (!first) return call.reject(first.error().message);
  const settings::AiPostProcessingSettings settings = first->settings.ai_post_processing;
  detorvel::mark_runtime_warming(settings);
  // The page and the overlay see "warming" before the preparation starts.
  if (auto warming = snapshot_ending(services, call.name()); !warming) {
    return call.reject(warming.error().message);
  }
  if (auto prepared = detorvel::prepare_detorvel_runtime(settings); !prepared) {
    return call.reject(prepared.error().message);
  }
  auto last = snapshot_ending(services, call.name());
  if (!last) return call.reject(last.error().message);
  call.resolve_written(std::move(*last));
}

void unload_runtime(CommandCall& call) {
  if (auto unloaded = detorvel::unload_detorvel_runtime(); !unloaded) {
    return call.reject(unloaded.error().message);
  }
  auto snapshot = snapshot_ending(call.services(), call.name());
  if (!snapshot) return call.reject(snapshot.error().message);
  call.resolve_written(std::move(*snapshot));
}

// The page's Ollama checks send to the endpoint on the page. While that is the saved endpoint and
// it waits for the user's confirmation (a restored backup named it), nothing goes there: the
// sentence asks for the confirmation. Another address typed on the page is the user's own choice.
// When the saved settings cannot be read, nothing tells the two apart and nothing is sent.
Result<void> check_page_ollama_endpoint(const settings::AiPostProcessingSettings& page) {
  const auto service = settings::CleanupService::Ollama;
  if (auto checked = settings::check_cleanup_endpoint_address(service, page.ollama_endpoint);
      !checked) {
    return checked;
  }
  auto saved = settings::load_settings();
  if (!saved) return fail(saved.error());
  const auto pending = settings::unconfirmed_cleanup_endpoint(saved->ai_post_processing, service);
  if (!pending || *pending != settings::trim_endpoint(page.ollama_endpoint)) return {};
  return settings::check_cleanup_endpoint_confirmed(saved->ai_post_processing, service);
}

void test_ollama(CommandCall& call) {
  auto settings = settings_argument(call);
  if (!settings) return call.reject(settings.error().message);
  if (auto checked = check_page_ollama_endpoint(*settings); !checked) {
    return call.reject(checked.error().message);
  }
  auto result = detorvel::run_ollama_connection_test(std::move(*settings));
  if (!result) return call.reject(result.error().message);
  call.resolve_text(*result);
}

void test_azure(CommandCall& call) {
  auto settings = settings_argument(call);
  if (!settings) return call.reject(settings.error().message);
  // A key Torvel holds goes only to the endpoint the user saved or confirmed; when the saved
  // settings cannot be read, only a key typed on the page is sent.
  auto saved = settings::load_settings();
  std::string saved_endpoint;
  if (saved) {
    const auto& ai = saved->ai_post_processing;
    const auto service = settings::CleanupService::Azure;
    if (!settings::unconfirmed_cleanup_endpoint(ai, service)) {
      saved_endpoint = settings::cleanup_endpoint_of(ai, service);
    }
  }
  auto result = detorvel::run_azure_connection_test(std::move(*settings), saved_endpoint);
  if (!result) return call.reject(result.error().message);
  call.resolve_text(*result);
}

void test_provider(CommandCall& call) {
  const auto services = call.services();
  auto snapshot = full_snapshot(services, controller_snapshot(services), 1);
  if (!snapshot) return call.reject(snapshot.error().message);
  auto result =
      detorvel::run_provider_test(call.text("input"), snapshot->settings.ai_post_processing);
  if (!result) return call.reject(result.error().message);
  call.resolve_text(*result);
}

void list_ollama_models(CommandCall& call) {
  auto settings = settings_argument(call);
  if (!settings) return call.reject(settings.error().message);
  if (auto checked = check_page_ollama_endpoint(*settings); !checked) {
    return call.reject(checked.error().message);
  }
  auto models = detorvel::fetch_ollama_models(std::move(*settings));
  if (!models) return call.reject(models.error().message);
  call.resolve_json(detorvel::ollama_models_json(*models));
}

// The user confirms in the main window the Elvar cloud service that settings from elsewhere
// turned on. The page sends the service's address it showed.
Result<void> confirm_elvar(std::string_view shown) {
  const std::string address = transcription::service_base_url("");
  if (settings::trim_endpoint(shown) != address) {
    return fail(
        "The Elvar cloud service address is not the one shown. Check the address again before "
        "confirming.");
  }
  return settings::confirm_elvar_service();
}

// The user confirms on the De-Torvel page the endpoint that settings from elsewhere (a restored
// backup) named. The page sends the address it showed: a confirmation never covers an address the
// user has not seen.
void confirm_endpoint(CommandCall& call) {
  if (call.text("provider") == "elvar") {
    if (auto confirmed = confirm_elvar(call.text("endpoint")); !confirmed) {
      return call.reject(confirmed.error().message);
    }
    auto snapshot = snapshot_ending(call.services(), call.name());
    if (!snapshot) return call.reject(snapshot.error().message);
    return call.resolve_written(std::move(*snapshot));
  }
  const auto service = settings::cleanup_service_named(call.text("provider"));
  if (!service) {
    return call.reject(
        "Only Azure OpenAI and Ollama endpoints and the Elvar service are confirmed.");
  }
  auto saved = settings::load_settings();
  if (!saved) return call.reject(saved.error().message);
  const std::string endpoint = settings::cleanup_endpoint_of(saved->ai_post_processing, *service);
  if (endpoint.empty() || endpoint != settings::trim_endpoint(call.text("endpoint"))) {
    return call.reject(fmt::format(
        "The saved {} endpoint is not the one shown. Check the address again before confirming.",
        settings::cleanup_service_title(*service)));
  }
  if (auto confirmed = settings::confirm_cleanup_endpoint(*service, endpoint); !confirmed) {
    return call.reject(confirmed.error().message);
  }
  auto snapshot = snapshot_ending(call.services(), call.name());
  if (!snapshot) return call.reject(snapshot.error().message);
  call.resolve_written(std::move(*snapshot));
}

CommandRow blocking_row(Handler handler, Needs needs) {
  CommandRow row(std::move(handler), needs);
  row.off_calling_thread = [](const json::Value&) { return true; };
  return row;
}

}  // namespace

void add_detorvel_rows(CommandTable& table) {
  table.set("load_detorvel_runtime", blocking_row(load_runtime, Needs::ManagersAndRuntime));
  table.set("unload_detorvel_runtime", blocking_row(unload_runtime, Needs::ManagersAndRuntime));
  table.set("test_ollama_connection", CommandRow(test_ollama));
  table.set("test_azure_openai_connection", CommandRow(test_azure));
  table.set("test_detorvel_provider", CommandRow(test_provider, Needs::Managers));
  table.set("list_ollama_models", CommandRow(list_ollama_models));
  table.set("confirm_cleanup_endpoint", CommandRow(confirm_endpoint, Needs::ManagersAndRuntime));
}

}  // namespace torvel::commands
