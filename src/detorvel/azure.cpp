/*
 * Sends one clean-up prompt to an Azure OpenAI deployment and returns the text of the reply's
 * first choice. azure_chat runs the steps in a fixed order: endpoint confirmation, settings check,
 * URL check, choice of key, request, then reading of the reply. Each check that can refuse comes
 * before the exchange, so a refused call sends nothing. The tables near the top tell the JSON
 * reader the shape of replies and error bodies, and an HTTP failure is turned into one explanatory
 * sentence. A successful call also updates the shared runtime status while holding its lock.
 */
#include "detorvel/azure.h"

#include <fmt/format.h>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/text.h"
#include "core/time_text.h"
#include "detorvel/helper_client.h"
#include "detorvel/provider_http.h"
#include "detorvel/runtime.h"
#include "settings/endpoint_confirmation.h"
#include "settings/normalize.h"
#include "settings/secret_store.h"
#include "transcription/service_client.h"

namespace torvel::detorvel::azure_wire {
struct AzureChatResponseMessage {
  std::string content;
};
struct AzureChatChoice {
  AzureChatResponseMessage message;
};
struct AzureChatResponse {
  std::vector<AzureChatChoice> choices;
};
// Both fields are optional so that an error object without a usable code or message still reads;
// describe_azure_http_error then fills in "unknown" and "none".
struct AzureErrorDetails {
  std::optional<std::string> code;
  std::optional<std::string> message;
};
struct AzureErrorResponse {
  std::optional<AzureErrorDetails> error;
};
}  // namespace torvel::detorvel::azure_wire

namespace torvel::json {
using namespace torvel::detorvel::azure_wire;
// The tables sit in torvel::json because a template specialisation must be declared in a namespace
// that encloses its primary template; the using directive above lets them name the wire structs
// directly.
template <>
struct Table<AzureChatResponseMessage> {
  static constexpr auto table = record<AzureChatResponseMessage>(
      "struct AzureChatResponseMessage", required("content", &AzureChatResponseMessage::content));
};
template <>
struct Table<AzureChatChoice> {
  static constexpr auto table = record<AzureChatChoice>(
      "struct AzureChatChoice", required("message", &AzureChatChoice::message));
};
template <>
struct Table<AzureChatResponse> {
  static constexpr auto table = record<AzureChatResponse>(
      "struct AzureChatResponse", required("choices", &AzureChatResponse::choices));
};
template <>
struct Table<AzureErrorDetails> {
  static constexpr auto table = record<AzureErrorDetails>(
      "struct AzureErrorDetails", required("code", &AzureErrorDetails::code),
      required("message", &AzureErrorDetails::message));
};
template <>
struct Table<AzureErrorResponse> {
  static constexpr auto table = record<AzureErrorResponse>(
      "struct AzureErrorResponse", required("error", &AzureErrorResponse::error));
};
}  // namespace torvel::json

namespace torvel::detorvel {
namespace {

using azure_wire::AzureChatResponse;
using azure_wire::AzureErrorResponse;

// RFC 3986 unreserved characters stay; every other byte becomes %XX.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte above 0x7F is negative, and shifting it would index before the
    // start of kHex; the unsigned copy keeps both indexes within 0 to 15.
    const auto byte = static_cast<unsigned char>(c);
    // The ranges are spelled out because isalnum depends on the C locale and could let other bytes
    // through.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      // High half first: a blank (0x20) gives 2 and 0, so "%20", and a slash (0x2F) gives "%2F".
      // Characters of several bytes become one triplet per byte.
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

// Matches the code exactly, letter case included. An empty result means there is no special
// advice, and describe_azure_http_error then falls back to status_hint.
std::string_view code_hint(std::string_view code) {
  if (code == "PermissionDenied") {
    return "Azure denied permission for this request. Check the resource, deployment, network "
           "access settings, and whether the caller is allowed to use this model deployment.";
  }
  if (code == "InvalidApiVersion") {
    return "Azure rejected the API version. Use an API version supported by this Azure OpenAI "
           "resource and deployment.";
  }
  if (code == "DeploymentNotFound") {
    return "Azure could not find the deployment. Check the deployment name, endpoint resource, "
           "and API version.";
  }
  if (code == "AuthenticationTypeDisabled") {
    return "Key-based authentication is disabled for this Azure OpenAI resource. Enable local/key "
           "authentication on the Azure OpenAI resource, or use an app build that supports "
           "Microsoft Entra ID token authentication. Torvel currently sends an api-key header for "
           "Azure OpenAI.";
  }
  return {};
}

// Returns a non-empty text for every status, so the final message has a hint even when the body
// gave no known code. A 400, for example, matches no case and gets the generic last sentence.
std::string_view status_hint(long status) {
  switch (status) {
    case 401:
      return "The API key was rejected. Check that the key belongs to this Azure OpenAI resource "
             "and has not been rotated.";
    case 403:
      return "The key reached Azure, but access was forbidden. Common causes: the endpoint is for "
             "a different Azure OpenAI resource than the key, the resource firewall/private "
             "endpoint blocks this machine, the deployment name is not available to this "
             "resource, or the account does not have access to the requested model.";
    case 404:
      return "Azure could not find this deployment path. Check the endpoint host, deployment "
             "name, and API version.";
    case 429:
      return "Azure rate-limited the request or the deployment quota is exhausted. Check quota, "
             "TPM/RPM limits, and retry after a short wait.";
    default:
      break;
  }
  if (status >= 500 && status <= 599) {
    return "Azure returned a service-side error. Retry shortly, and check the Azure OpenAI "
           "resource health if it persists.";
  }
  return "Azure returned a non-success response. Check the response body for the "
         "service-specific reason.";
}

// The key for this request: the one typed with the settings, else the stored one, which goes
// only to the endpoint it was saved with.
Result<std::string> request_key(const settings::AiPostProcessingSettings& settings,
                                std::string_view endpoint,
                                const std::optional<std::string>& saved_endpoint) {
  // A typed key returns before the endpoint comparison, so it may go to an endpoint that was not
  // saved. A key of blanks only counts as not typed.
  if (const std::string_view typed = trim(settings.api_key); !typed.empty()) {
    return std::string(typed);
  }
  // `endpoint` must already have gone through trim_endpoint, as azure_chat does; both sides then
  // have the same form and are compared byte for byte. Without a saved endpoint there is nothing
  // to compare, because azure_chat has checked the confirmation instead.
  if (saved_endpoint && settings::trim_endpoint(*saved_endpoint) != endpoint) {
    return fail(std::string(kKeyNotForThisEndpoint), ErrorKind::InvalidInput);
  }
  return settings::read_azure_api_key(settings);
}

}  // namespace

// The endpoint is inserted as it stands, so the caller trims it first. Encoding keeps a deployment
// name within one path segment: "my gpt/4" becomes "my%20gpt%2F4" instead of adding a path level.
std::string azure_chat_url(std::string_view endpoint, std::string_view deployment,
                           std::string_view api_version) {
  return fmt::format("{}/openai/deployments/{}/chat/completions?api-version={}", endpoint,
                     percent_encode(deployment), percent_encode(api_version));
}

// No model is named here, since the deployment in the URL selects it. The messages are written
// while the object is open, and the two settings follow as its further members.
std::string azure_chat_body(const CleanupPrompt& prompt,
                            const settings::AiPostProcessingSettings& settings) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  write_chat_messages(w, prompt);
  // JSON has no spelling for NaN or infinity, so the setting goes through finite_temperature
  // before it is written.
  w.key("temperature").f32(finite_temperature(settings.temperature));
  w.key("max_tokens").number(settings.max_tokens);
  w.end_object();
  return body;
}

std::string describe_azure_http_error(long status, std::string_view endpoint,
                                      std::string_view deployment, std::string_view api_version,
                                      std::string_view body) {
  const std::string_view trimmed = trim(body);
  std::string body_part = "Azure returned an empty error body.";
  std::string details;
  std::optional<std::string> code;
  if (!trimmed.empty()) {
    // Only the quoted text is shortened. The parse below reads the full trimmed body, as a cut-off
    // JSON text would no longer parse.
    body_part = "Azure response body: " + truncate_chars(trimmed);
    // A body that is not JSON, such as a proxy's HTML page, or one without an error object leaves
    // `details` and `code` empty; the message still quotes the body.
    if (auto parsed = json::read_json<AzureErrorResponse>(trimmed); parsed && parsed->error) {
      code = parsed->error->code.value_or("unknown");
      details = fmt::format(" Azure error code: {}; message: {}.", *code,
                            parsed->error->message.value_or("none"));
    }
  }
  // The error code is more specific than the status, so it is tried first: a 404 with
  // "DeploymentNotFound" gets the deployment advice, while a 404 with an unlisted or "unknown"
  // code gets the 404 text.
  std::string_view hint = code ? code_hint(*code) : std::string_view{};
  if (hint.empty()) hint = status_hint(status);
  // `details` brings its own leading blank, so the format has none before it and an empty value
  // leaves no double blank.
  return fmt::format(
      "Azure OpenAI connection failed with HTTP {} {}. Endpoint: {}; deployment: {}; API "
      "version: {}.{} {} {}",
      status, http_reason_phrase(status), redact_url(endpoint), deployment, api_version, details,
      hint, body_part);
}

Result<std::string> azure_chat(const CleanupPrompt& prompt,
                               const settings::AiPostProcessingSettings& settings,
                               const std::optional<std::string>& saved_endpoint) {
  // Saved settings send to their endpoint only once the user saved or confirmed it here.
  if (!saved_endpoint) {
    // Runs only for saved settings; when the caller passes a saved endpoint, request_key guards
    // the held key by comparing the two endpoints.
    if (auto confirmed =
            settings::check_cleanup_endpoint_confirmed(settings, settings::CleanupService::Azure);
        !confirmed) {
      return fail(confirmed.error());
    }
  }
  if (auto checked = check_azure_settings(settings); !checked) return fail(checked.error());
  // These trimmed copies serve the URL, the key check, the error text and the status, so all of
  // them speak of the same target.
  const std::string endpoint = settings::trim_endpoint(settings.endpoint);
  const std::string deployment(trim(settings.deployment));
  const std::string api_version(trim(settings.api_version));
  const std::string url = azure_chat_url(endpoint, deployment, api_version);
  // Checked before request_key, so no stored key is even read for a URL that is refused.
  if (!transcription::check_service_url(url)) {
    return fail(
        "The Azure OpenAI endpoint must start with https:// (plain http only for this computer) "
        "and carry no user name or password.",
        ErrorKind::InvalidInput);
  }
  auto key = request_key(settings, endpoint, saved_endpoint);
  if (!key) return fail(key.error());

  HttpRequest request = timed_request("POST", url, effective_timeout_ms(settings.timeout_ms));
  // The key is moved into the header, so `key` must not be used after this line.
  request.headers.push_back({"api-key", std::move(*key)});
  set_json_body(request, azure_chat_body(prompt, settings));
  request.carries_secret = true;
  // A followed redirect could carry the api-key header to a host that none of the checks above has
  // seen.
  request.follow_redirects = false;

  auto response = http_exchange(request);
  if (!response) {
    return fail(service_failure(response.error(), "Azure OpenAI request failed: ",
                                "Azure OpenAI response could not be read: "));
  }
  // Bytes that are not valid UTF-8 are replaced first, so both the error text and the JSON reader
  // work on well-formed text.
  const std::string body = utf8_lossy(response->body);
  if (!response->ok()) {
    return fail(
        describe_azure_http_error(response->status, endpoint, deployment, api_version, body),
        ErrorKind::Network);
  }
  auto reply = json::read_json<AzureChatResponse>(body);
  if (!reply) {
    return fail(fmt::format("Azure OpenAI response was not valid JSON: {}", reply.error().message));
  }
  // A reply without choices becomes an empty string and so meets the same refusal as blank
  // content, instead of reading the front of an empty vector.
  std::string content =
      reply->choices.empty() ? std::string() : reply->choices.front().message.content;
  if (trim(content).empty()) return fail("Azure OpenAI returned an empty De-Torvel response.");

  // If the lock yields nothing, the status update is skipped and the reply is still returned.
  // Failed calls return earlier and leave the status untouched here.
  if (auto status = runtime_status().lock()) {
    LlmRuntimeStatus& s = **status;
    s.last_used_at = unix_ms_stamp();
    // Nothing is unloaded for a cloud deployment, so no unload time is shown.
    s.last_used_ms.reset();
    s.state = "ready";
    s.runtime = "azure-openai";
    s.model_id = deployment;
    s.message = "Azure OpenAI De-Torvel generation completed.";
  }
  return content;
}

}  // namespace torvel::detorvel
