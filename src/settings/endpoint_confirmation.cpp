/*
 * Remembers which outside services the user has agreed to send data to, and holds back a
 * destination that differs. Each destination has one small record file in the secrets folder: the
 * two clean-up services record their trimmed endpoint, Elvar a fixed text or an empty one. waits
 * compares the value about to be used with that record, and the check functions turn the answer
 * into an error for the user. A missing record does not hold anything back, so
 * record_current_destinations has to run before settings from outside are taken in.
 */
#include "settings/endpoint_confirmation.h"

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/http_client.h"
#include "settings/endpoint_host.h"
#include "settings/normalize.h"
#include "settings/secret_store.h"

namespace torvel::settings {
namespace {

// The services whose endpoint is a setting. Elvar has none and is handled through kElvar.
constexpr CleanupService kServices[] = {CleanupService::Azure, CleanupService::Ollama};

// What the Elvar record holds while the service is in use; an empty record says it was not.
constexpr std::string_view kElvarInUse = "in use";

// One recorded destination: the file of its record and its title in sentences. Every service,
// with an endpoint or not, goes through the functions below.
struct Destination {
  std::string_view file_name;
  std::string_view title;
  std::string_view noun;  // what the record confirms: "endpoint", "cloud service"
};

Destination destination_of(CleanupService service) {
  return {service == CleanupService::Azure ? kConfirmedAzureEndpointFileName
                                           : kConfirmedOllamaEndpointFileName,
          cleanup_service_title(service), "endpoint"};
}

constexpr Destination kElvar{kConfirmedElvarServiceFileName, "Elvar", "cloud service"};

// The recorded value, nothing for no record; an error for a record that cannot be read.
Result<std::optional<std::string>> read_record(const Destination& destination) {
  // There are three outcomes: an error, nothing for a missing file, or the content, which may be
  // empty. Callers treat a missing record and an empty one differently.
  auto path = secrets_file(destination.file_name);
  if (!path) return fail(path.error());
  auto text = read_file(*path);
  // Must come before the general error test, or a destination never recorded would look like an
  // unreadable one.
  if (!text && text.error().kind == ErrorKind::NotFound) return std::nullopt;
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<void> write_record(const Destination& destination, std::string_view value) {
  auto path = secrets_file(destination.file_name);
  if (!path) return fail(path.error());
  // The folder is prepared first, since the record is written into it. A failure of either step
  // ends in the same message, and mode 0600 leaves the record to its owner.
  Result<void> written = prepare_secrets_folder(*path);
  if (written) written = replace_file_atomically(*path, value, 0600);
  if (!written) {
    return fail(fmt::format("Unable to remember the confirmed {} {}: {}", destination.title,
                            destination.noun, written.error().message));
  }
  return {};
}

// Whether sending to `value` waits for the user: something is sent, and a record names
// something else. A record that cannot be read confirms nothing.
bool waits(const Destination& destination, std::string_view value) {
  // An empty value means that nothing is sent, so there is nothing to confirm.
  if (value.empty()) return false;
  auto record = read_record(destination);
  return !(record && (!*record || **record == value));
}

// Before outside settings arrive: a destination with no record records what is sent now.
Result<void> record_if_missing(const Destination& destination, std::string_view value) {
  auto record = read_record(destination);
  // A record that is present stays as it is, even an empty one, so a confirmation still due is not
  // settled here.
  if (record && *record) return {};
  // An empty value is written too. It says the destination was not in use, so one that arrives
  // later has to be confirmed.
  return write_record(destination, value);
}

std::string elvar_value(const AppSettings& settings) {
  return settings_use_elvar(settings) ? std::string(kElvarInUse) : std::string();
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
  // The second look catches addresses that libcurl splits differently from the plain search above.
  // An address it cannot parse is not reported here.
  const auto parts = parse_url(endpoint);
  return parts && parts->has_credentials;
}

}  // namespace

Result<void> check_cleanup_endpoint_address(CleanupService service, std::string_view endpoint) {
  const std::string trimmed = trim_endpoint(endpoint);
  if (!carries_credentials(trimmed)) return {};
  // The address goes through redact_url because the raw text may hold a password, and this message
  // is shown to the user.
  return fail(fmt::format("The {} endpoint must not carry a user name or password before its host "
                          "(the part before \"@\"): this one would connect to {}. Enter the "
                          "address without that part.",
                          cleanup_service_title(service), redact_url(trimmed)),
              ErrorKind::InvalidInput);
}

Result<void> check_cleanup_endpoint_addresses(const AiPostProcessingSettings& settings) {
  // Stops at the first service whose address is refused, Azure before Ollama.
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
  // Providers without an endpoint setting of their own, such as "local" or "elvar", end here.
  return std::nullopt;
}

std::string_view cleanup_service_title(CleanupService service) {
  return service == CleanupService::Azure ? "Azure OpenAI" : "Ollama";
}

// Trimming here and in confirm_cleanup_endpoint gives both sides of the comparison the same form;
// otherwise a stray space could make a confirmed endpoint wait again.
std::string cleanup_endpoint_of(const AiPostProcessingSettings& settings, CleanupService service) {
  return trim_endpoint(service == CleanupService::Azure ? settings.endpoint
                                                        : settings.ollama_endpoint);
}

std::optional<std::string> confirmed_cleanup_endpoint(CleanupService service) {
  auto record = read_record(destination_of(service));
  // An unreadable record looks the same to the caller as a missing one, although waits tells them
  // apart.
  if (!record) return std::nullopt;
  return *record;
}

Result<void> confirm_cleanup_endpoint(CleanupService service, std::string_view endpoint) {
  return write_record(destination_of(service), trim_endpoint(endpoint));
}

std::optional<std::string> unconfirmed_cleanup_endpoint(const AiPostProcessingSettings& settings,
                                                        CleanupService service) {
  // Returns the endpoint the user has to be asked about, or nothing when it may be used.
  std::string endpoint = cleanup_endpoint_of(settings, service);
  if (!waits(destination_of(service), endpoint)) return std::nullopt;
  return endpoint;
}

Result<void> check_cleanup_endpoint_confirmed(const AiPostProcessingSettings& settings,
                                              CleanupService service) {
  const auto endpoint = unconfirmed_cleanup_endpoint(settings, service);
  if (!endpoint) return {};
  return fail(
      fmt::format("{} clean-up is off for the endpoint {} until you confirm that address "
                  "on the De-Torvel page.",
                  cleanup_service_title(service), escape_bidi_controls(redact_url(*endpoint))),
      ErrorKind::InvalidInput);
}

bool settings_use_elvar(const AppSettings& settings) {
  const auto& ai = settings.ai_post_processing;
  // Any one of the three choices is enough, the fallback included, and whether clean-up is enabled
  // does not matter. The texts are normalised first, so the comparison works on canonical names.
  return normalize_transcription_engine(settings.transcription_engine) == "elvar" ||
         normalize_cleanup_provider(ai.provider) == "elvar" ||
         normalize_fallback_provider(ai.fallback_provider) == "elvar";
}

bool elvar_waits_for_confirmation(const AppSettings& settings) {
  return waits(kElvar, elvar_value(settings));
}

Result<void> check_elvar_confirmed(std::string_view use) {
  // Tests against the in-use text without looking at the settings: the caller is about to use
  // Elvar, and `use` names the purpose in the message.
  if (!waits(kElvar, kElvarInUse)) return {};
  return fail(fmt::format("Elvar {} is off until you confirm the Elvar cloud service in Torvel's "
                          "main window: restored settings turned it on.",
                          use),
              ErrorKind::InvalidInput);
}

Result<void> confirm_elvar_service() {
  return write_record(kElvar, kElvarInUse);
}

// Stops at the first record that cannot be written; records written before it stay.
Result<void> record_current_destinations(const AppSettings& current) {
  for (CleanupService service : kServices) {
    if (auto recorded = record_if_missing(destination_of(service),
                                          cleanup_endpoint_of(current.ai_post_processing, service));
        !recorded) {
      return recorded;
    }
  }
  return record_if_missing(kElvar, elvar_value(current));
}

Result<void> confirm_changed_destinations(const AppSettings& previous, const AppSettings& next) {
  for (CleanupService service : kServices) {
    const std::string endpoint = cleanup_endpoint_of(next.ai_post_processing, service);
    // An endpoint the user did not change is skipped, so saving an unrelated setting does not
    // confirm a restored address that still waits.
    if (endpoint == cleanup_endpoint_of(previous.ai_post_processing, service)) continue;
    if (auto confirmed = confirm_cleanup_endpoint(service, endpoint); !confirmed) return confirmed;
  }
  const std::string elvar = elvar_value(next);
  if (elvar == elvar_value(previous)) return {};
  // Turning Elvar off records the empty text. If restored settings turn it on later, the values
  // differ and the user is asked again.
  return write_record(kElvar, elvar);
}

}  // namespace torvel::settings
