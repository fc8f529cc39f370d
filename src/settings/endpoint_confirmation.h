#pragma once

// The clean-up endpoints the user saved or confirmed in this installation. Clean-up sends the
// dictated text, and for Azure OpenAI a key from any source, only to such an endpoint. A restored
// backup may name other endpoints; clean-up then stays off for them until the user confirms the
// new address on the De-Torvel page. The record lives in the data folder's private `secrets`
// folder, which neither settings.json nor a backup carries, so a backup cannot confirm its own
// endpoints. An installation with no record yet has restored nothing since the record was kept:
// the endpoints in its settings are the user's own.
//
// The Elvar cloud service has no address in the settings, but a backup can turn it on (for
// transcription, for clean-up or as the clean-up's fallback). The same record serves it: it holds
// whether the service was in use, and a service a backup turns on waits for the user's
// confirmation in the main window. Until then neither a recording nor a dictated text goes there.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "settings/app_settings.h"

namespace torvel::settings {

enum class CleanupService { Azure, Ollama };

inline constexpr std::string_view kConfirmedAzureEndpointFileName =
    "azure-openai-endpoint.confirmed";
inline constexpr std::string_view kConfirmedOllamaEndpointFileName = "ollama-endpoint.confirmed";
inline constexpr std::string_view kConfirmedElvarServiceFileName = "elvar-service.confirmed";

// "azure" or "ollama", as the provider setting names them; nothing for any other text.
std::optional<CleanupService> cleanup_service_named(std::string_view provider);
// "Azure OpenAI" or "Ollama".
std::string_view cleanup_service_title(CleanupService service);
// The service's endpoint in the block, trimmed and without trailing "/".
std::string cleanup_endpoint_of(const AiPostProcessingSettings& settings, CleanupService service);

// Fails when the endpoint carries a user name or password before its host ("name:pw@host"): such
// an address reads as the part before "@" and connects to the host after it. No save, restore,
// test or clean-up accepts one; the sentence names the host it would reach.
Result<void> check_cleanup_endpoint_address(CleanupService service, std::string_view endpoint);
// The same for the endpoints of both services in the block.
Result<void> check_cleanup_endpoint_addresses(const AiPostProcessingSettings& settings);

// The endpoint recorded for the service; nothing when none is recorded.
std::optional<std::string> confirmed_cleanup_endpoint(CleanupService service);
Result<void> confirm_cleanup_endpoint(CleanupService service, std::string_view endpoint);

// The block's endpoint of the service when clean-up must not use it yet (a record names another
// one); nothing when it may.
std::optional<std::string> unconfirmed_cleanup_endpoint(const AiPostProcessingSettings& settings,
                                                        CleanupService service);
// Fails with the sentence naming the address while the block's endpoint is unconfirmed.
Result<void> check_cleanup_endpoint_confirmed(const AiPostProcessingSettings& settings,
                                              CleanupService service);

// Whether the settings send anything to the Elvar cloud service: transcription with the Elvar
// engine, or clean-up with Elvar as its provider or its fallback.
bool settings_use_elvar(const AppSettings& settings);
// The settings use Elvar and the record says it was not in use: nothing may go there yet.
bool elvar_waits_for_confirmation(const AppSettings& settings);
// Before a request to Elvar: fails with the sentence asking for the confirmation while the
// service waits for it. `use` names the request's feature ("transcription", "clean-up").
Result<void> check_elvar_confirmed(std::string_view use);
Result<void> confirm_elvar_service();

// Before settings from outside (a backup) replace `current`: each service with no record yet
// records what `current` sends to it, so that new endpoints, and Elvar turned on, need the user's
// confirmation.
Result<void> record_current_destinations(const AppSettings& current);
// After the user saved `next` over `previous`: each endpoint the save changed, and Elvar turned
// on or off by it, is the user's choice and confirmed.
Result<void> confirm_changed_destinations(const AppSettings& previous, const AppSettings& next);

}  // namespace torvel::settings
