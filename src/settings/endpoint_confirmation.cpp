#include "settings/endpoint_confirmation.h"

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/http_client.h"
#include "settings/normalize.h"
#include "settings/secret_store.h"

namespace torvel::settings {
namespace {

constexpr CleanupService kServices[] = {CleanupService::Azure, CleanupService::Ollama};

Result<std::filesystem::path> record_path(CleanupService service) {
  return secrets_file(service == CleanupService::Azure ? kConfirmedAzureEndpointFileName
                                                       : kConfirmedOllamaEndpointFileName);
}

// The recorded endpoint, nothing for no record; an error for a record that cannot be read.
Result<std::optional<std::string>> read_record(CleanupService service) {
  auto path = record_path(service);
  if (!path) return fail(path.error());
  auto text = read_file(*path);
  if (!text && text.error().kind == ErrorKind::NotFound) return std::nullopt;
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Whether the address has user information: an "@" in its authority, or credentials where
// libcurl's own parser finds them.
bool carries_credentials(std::string_view endpoint) {
  std::string_view authority = endpoint;
  if (const std::size_t scheme_end = authority.find("://"); scheme_end != std::string_view::npos) {
    authority.remove_prefix(scheme_end + 3);
  }
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return true;
  const auto parts = parse_url(endpoint);
  return parts && parts->has_credentials;
}

}  // namespace

Result<void> check_cleanup_endpoint_address(CleanupService service, std::string_view endpoint) {
  const std::string trimmed = trim_endpoint(endpoint);
  if (!carries_credentials(trimmed)) return {};
  return fail(fmt::format("The {} endpoint must not carry a user name or password before its host "
                          "(the part before \"@\"): this one would connect to {}. Enter the "
                          "address without that part.",
                          cleanup_service_title(service), redact_url(trimmed)),
              ErrorKind::InvalidInput);
}

Result<void> check_cleanup_endpoint_addresses(const AiPostProcessingSettings& settings) {
  for (CleanupService service : kServices) {
    if (auto checked =
            check_cleanup_endpoint_address(service, cleanup_endpoint_of(settings, service));
        !checked) {
      return checked;
    }
  }
  return {};
}

std::optional<CleanupService> cleanup_service_named(std::string_view provider) {
  if (provider == "azure") return CleanupService::Azure;
  if (provider == "ollama") return CleanupService::Ollama;
  return std::nullopt;
}

std::string_view cleanup_service_title(CleanupService service) {
  return service == CleanupService::Azure ? "Azure OpenAI" : "Ollama";
}

std::string cleanup_endpoint_of(const AiPostProcessingSettings& settings, CleanupService service) {
  return trim_endpoint(service == CleanupService::Azure ? settings.endpoint
                                                        : settings.ollama_endpoint);
}

std::optional<std::string> confirmed_cleanup_endpoint(CleanupService service) {
  auto record = read_record(service);
  if (!record) return std::nullopt;
  return *record;
}

Result<void> confirm_cleanup_endpoint(CleanupService service, std::string_view endpoint) {
  auto path = record_path(service);
  if (!path) return fail(path.error());
  Result<void> written = prepare_secrets_folder(*path);
  if (written) written = replace_file_atomically(*path, trim_endpoint(endpoint), 0600);
  if (!written) {
    return fail(fmt::format("Unable to remember the confirmed {} endpoint: {}",
                            cleanup_service_title(service), written.error().message));
  }
  return {};
}

std::optional<std::string> unconfirmed_cleanup_endpoint(const AiPostProcessingSettings& settings,
                                                        CleanupService service) {
  std::string endpoint = cleanup_endpoint_of(settings, service);
  if (endpoint.empty()) return std::nullopt;  // nothing is sent without an endpoint
  auto record = read_record(service);
  // A record that cannot be read confirms nothing.
  if (record && (!*record || **record == endpoint)) return std::nullopt;
  return endpoint;
}

Result<void> check_cleanup_endpoint_confirmed(const AiPostProcessingSettings& settings,
                                              CleanupService service) {
  const auto endpoint = unconfirmed_cleanup_endpoint(settings, service);
  if (!endpoint) return {};
  return fail(fmt::format("{} clean-up is off for the endpoint {} until you confirm that address "
                          "on the De-Torvel page.",
                          cleanup_service_title(service), redact_url(*endpoint)),
              ErrorKind::InvalidInput);
}

Result<void> record_current_cleanup_endpoints(const AiPostProcessingSettings& current) {
  for (CleanupService service : kServices) {
    auto record = read_record(service);
    if (record && *record) continue;
    if (auto recorded = confirm_cleanup_endpoint(service, cleanup_endpoint_of(current, service));
        !recorded) {
      return recorded;
    }
  }
  return {};
}

Result<void> confirm_changed_cleanup_endpoints(const AiPostProcessingSettings& previous,
                                               const AiPostProcessingSettings& next) {
  for (CleanupService service : kServices) {
    const std::string endpoint = cleanup_endpoint_of(next, service);
    if (endpoint == cleanup_endpoint_of(previous, service)) continue;
    if (auto confirmed = confirm_cleanup_endpoint(service, endpoint); !confirmed) return confirmed;
  }
  return {};
}

}  // namespace torvel::settings
