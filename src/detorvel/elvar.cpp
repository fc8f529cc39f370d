/*
 * Sends a clean-up prompt to the Elvar cloud service and returns the trimmed text of its reply.
 * elvar_cleanup requires the user's confirmation first, then builds and authenticates the request,
 * checks the address and only then sends it. The reply is parsed into a private wire struct; its
 * text goes to the caller, while the other fields feed the usage log and the status message. A
 * successful call also updates the shared runtime status under its lock, and a failed one returns
 * before that point.
 */
#include "detorvel/elvar.h"

#include <fmt/format.h>

#include "core/json/record.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/text.h"
#include "detorvel/provider_http.h"
#include "detorvel/runtime.h"
#include "settings/endpoint_confirmation.h"
#include "settings/normalize.h"
#include "transcription/service_client.h"

namespace torvel::detorvel::elvar_wire {
// Only `text` is a plain value; the optional fields describe how the reply was made, and the code
// below copes when they hold nothing. `usage` stays an unparsed JSON value because it is just
// written to the log.
struct ElvarDetorvelResponse {
  std::string text;
  std::optional<std::string> model;
  std::optional<std::string> preset;
  std::optional<std::string> provider;
  std::optional<json::Value> usage;
};
}  // namespace torvel::detorvel::elvar_wire

namespace torvel::json {
template <>
struct Table<torvel::detorvel::elvar_wire::ElvarDetorvelResponse> {
  using R = torvel::detorvel::elvar_wire::ElvarDetorvelResponse;
  static constexpr auto table =
      record<R>("struct ElvarDetorvelResponse", required("text", &R::text),
                required("model", &R::model), required("preset", &R::preset),
                required("provider", &R::provider), required("usage", &R::usage));
};
}  // namespace torvel::json

namespace torvel::detorvel {

// The name goes into the request body and the log. The route is chosen separately in
// elvar_cleanup, so a new feature needs a change in both places.
std::string_view feature_name(CleanupFeature feature) {
  return feature == CleanupFeature::Recipes ? "recipes" : "detorvel";
}

// The writer appends to `body` as the calls run, so the object has to be closed before the string
// is returned. For recipes the last member is "feature":"recipes".
std::string elvar_cleanup_body(const CleanupPrompt& prompt, std::string_view model,
                               CleanupFeature feature) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("model").string(model);
  w.key("systemPrompt").string(prompt.system_prompt);
  w.key("userMessage").string(prompt.user_message);
  w.key("feature").string(feature_name(feature));
  w.end_object();
  return body;
}

Result<std::string> elvar_cleanup(const CleanupPrompt& prompt,
                                  const settings::AiPostProcessingSettings& settings,
                                  CleanupFeature feature) {
  // Turned on by restored settings, the service gets no text until the user confirms it.
  if (auto confirmed = settings::check_elvar_confirmed("clean-up"); !confirmed) {
    return fail(confirmed.error());
  }
  // This normalized name is used for the request, the log and the status, so the three agree
  // whatever spelling the settings hold.
  const std::string model = settings::normalize_elvar_cleanup_model(settings.elvar_cleanup_model);
  const std::uint64_t timeout_ms = effective_timeout_ms(settings.timeout_ms);
  const std::string url = transcription::service_base_url(
      feature == CleanupFeature::Recipes ? "/api/elvar/recipes" : "/api/elvar/detorvel");

  HttpRequest request = timed_request("POST", url, timeout_ms);
  set_json_body(request, elvar_cleanup_body(prompt, model, feature));
  // Changes only the request in memory; nothing leaves the machine before http_exchange. The
  // address check below has to stay between the two.
  transcription::authenticate_service_request(request);
  log_diagnostic_info(
      fmt::format("Elvar De-Torvel request starting feature={} model={} url={} timeout_ms={}",
                  feature_name(feature), model, redact_url(url), timeout_ms));
  // The account token goes only to https addresses (or a loopback one).
  if (auto checked = transcription::check_service_url(url); !checked) {
    return fail(fmt::format("Elvar De-Torvel request failed: {}", checked.error().message),
                ErrorKind::InvalidInput);
  }
  auto response = http_exchange(request);
  if (!response) {
    return fail(service_failure(response.error(), "Elvar De-Torvel request failed: ",
                                "Elvar De-Torvel response could not be read: "));
  }
  const std::string body = utf8_lossy(response->body);
  if (!response->ok()) {
    // Prefers the error code from the body and falls back on one made from the status: a 502
    // without a code gives "detorvel_failed_502".
    const std::string detail = transcription::json_error_code(body).value_or(
        fmt::format("detorvel_failed_{}", response->status));
    return fail(fmt::format("Elvar De-Torvel failed: {}", detail), ErrorKind::Network);
  }
  auto reply = json::read_json<elvar_wire::ElvarDetorvelResponse>(body);
  if (!reply) {
    return fail(
        fmt::format("Elvar De-Torvel response was not valid JSON: {}", reply.error().message));
  }
  std::string text(trim(reply->text));
  // A reply of only white space is an error, so the caller never receives empty text as a success.
  // The return comes before the status update, which leaves the previous status in place.
  if (text.empty()) return fail("Elvar De-Torvel returned an empty response.");
  // Falls back on the requested model when the reply names none. This name is used for the usage
  // log alone; the runtime status below shows the model that was asked for.
  const std::string reply_model = reply->model.value_or(model);
  const std::string preset =
      reply->preset.value_or(std::string(transcription::kDefaultElvarPreset));
  const std::string provider =
      reply->provider.value_or(std::string(transcription::kDefaultElvarProvider));
  if (reply->usage) {
    log_diagnostic_info(fmt::format("Elvar De-Torvel usage model={} preset={} provider={} usage={}",
                                    reply_model, preset, provider, json::to_json(*reply->usage)));
  }
  // If the status cannot be locked, the update is skipped without an error, since the text is
  // already complete and should still reach the caller. The lock is held just for this block.
  if (auto status = runtime_status().lock()) {
    LlmRuntimeStatus& s = **status;
    s.state = "ready";
    s.runtime = "elvar";
    s.model_id = model;
    s.message = fmt::format("Elvar De-Torvel completed with {} {}.", provider, preset);
    s.last_used_at = unix_ms_stamp();
    // Nothing is unloaded for the cloud service, so no unload time is shown.
    s.last_used_ms.reset();
  }
  return text;
}

}  // namespace torvel::detorvel
