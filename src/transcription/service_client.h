#pragma once

// What every request to the product's web service shares: its base address, the account token
// that authenticates a request, and the reading of its JSON error code.

#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "core/result.h"

namespace torvel::transcription {

inline constexpr std::string_view kServiceBaseUrlVariable = "TORVEL_SERVICE_BASE_URL";
// The user's account token for the service; sent as a bearer token, never logged.
inline constexpr std::string_view kServiceTokenVariable = "TORVEL_SERVICE_TOKEN";
inline constexpr std::string_view kBuiltInServiceBaseUrl = "https://api.torvel.app";

// The base address (the environment override when set, else the built-in one), every trailing
// "/" removed, followed by `path`.
std::string service_base_url(std::string_view path);

// An address the service may be reached at: "https://", or "http://" to a loopback host only,
// with no user information (credentials travel in headers, never in addresses).
Result<void> check_service_url(std::string_view url);

// Adds the account token, when one is configured, and marks the request as carrying a secret.
void authenticate_service_request(HttpRequest& request);

// The "code" member of a JSON object body when it is a string.
std::optional<std::string> json_error_code(std::string_view body);

inline constexpr std::string_view kDefaultElvarProvider = "elvar";
inline constexpr std::string_view kDefaultElvarPreset = "cloud";

}  // namespace torvel::transcription
