/*
 * Runs the provider checks behind the settings page and reads the model lists of an Ollama server
 * and the Elvar service. The two connection tests send a fixed sample prompt, reject a reply that
 * is empty after cleaning and put the checked text into a success message. The list functions make
 * one GET request, sort failures by where they happened, and parse the body through the record
 * tables at the top. Those tables tie JSON keys to struct fields, so a renamed key has to be
 * changed there. No state is kept between calls.
 */
#include "detorvel/connection_tests.h"

#include <fmt/format.h>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/text.h"
#include "detorvel/azure.h"
#include "detorvel/fallback_step.h"
#include "detorvel/ollama.h"
#include "detorvel/output_checks.h"
#include "detorvel/prompts.h"
#include "detorvel/provider_http.h"
#include "settings/endpoint_confirmation.h"
#include "settings/normalize.h"
#include "transcription/service_client.h"

namespace torvel::json {
using torvel::detorvel::ElvarModelChoice;
using torvel::detorvel::ElvarModelsResponse;
using torvel::detorvel::OllamaModelDetails;
using torvel::detorvel::OllamaModelInfo;

// The fields are defaulted, so a model that lacks some details does not make the whole list fail.
// Two keys are accepted in both spellings, for example "parameterSize" and "parameter_size", and
// both fill parameter_size.
template <>
struct Table<OllamaModelDetails> {
  using R = OllamaModelDetails;
  static constexpr auto table =
      record<R>("struct OllamaModelDetails", defaulted("format", &R::format),
                defaulted("family", &R::family), defaulted("families", &R::families),
                defaulted("parameterSize", &R::parameter_size).also("parameter_size"),
                defaulted("quantizationLevel", &R::quantization_level).also("quantization_level"));
};
template <>
struct Table<OllamaModelInfo> {
  using R = OllamaModelInfo;
  static constexpr auto table = record<R>(
      "struct OllamaModelInfo", defaulted("name", &R::name), defaulted("model", &R::model),
      defaulted("modifiedAt", &R::modified_at).also("modified_at"), defaulted("size", &R::size),
      defaulted("digest", &R::digest), defaulted("details", &R::details));
};
// Wrapper for the outer object of the tags reply; callers get just the vector inside it.
struct OllamaTagsResponse {
  std::vector<OllamaModelInfo> models;
};
template <>
struct Table<OllamaTagsResponse> {
  // Unlike the fields of a single model, "models" is required. A reply such as {} is therefore an
  // error and is not taken for a server with no models.
  static constexpr auto table = record<OllamaTagsResponse>(
      "struct OllamaTagsResponse", required("models", &OllamaTagsResponse::models));
};
template <>
struct Table<ElvarModelChoice> {
  using R = ElvarModelChoice;
  static constexpr auto table =
      record<R>("struct ElvarModelChoice", required("id", &R::id), required("label", &R::label),
                required("description", &R::description), required("model", &R::model));
};
template <>
struct Table<ElvarModelsResponse> {
  using R = ElvarModelsResponse;
  static constexpr auto table =
      record<R>("struct ElvarModelsResponse", defaulted("transcription", &R::transcription),
                defaulted("cleanup", &R::cleanup));
};
}  // namespace torvel::json

namespace torvel::detorvel {
namespace {

// Both connection tests use this prompt, built from the same sample that checked_reply compares
// the reply with. The two must stay in step, or the output checks would judge the reply against a
// text the model never received.
CleanupPrompt connection_test_prompt() {
  return build_cleanup_prompt("other", kConnectionTestSample, "minimal");
}

// The reply as the page would show it. A reply that is empty once its decoration is gone fails:
// the output checks would put the sample in its place and the test would echo its own input.
Result<std::string> checked_reply(Result<std::string> reply, std::string_view empty_error) {
  if (!reply) return fail(reply.error());
  // The cleaned text serves only for this emptiness test. The output checks below get the
  // untouched reply and do their own work on it.
  if (clean_model_reply(*reply).empty()) return fail(std::string(empty_error));
  return postprocess_model_output(*reply, kConnectionTestSample);
}

}  // namespace

// The settings are taken by value, so setting the provider changes this copy and leaves the
// caller's choice alone.
Result<std::string> run_ollama_connection_test(settings::AiPostProcessingSettings settings) {
  settings.provider = "ollama";
  auto output = checked_reply(ollama_chat_from_page(connection_test_prompt(), settings),
                              "Ollama returned an empty De-Torvel response.");
  if (!output) return fail(output.error());
  return fmt::format("Ollama connection succeeded. Model '{}' responded: {}",
                     trim(settings.ollama_model), *output);
}

Result<std::string> run_azure_connection_test(settings::AiPostProcessingSettings settings,
                                              const std::optional<std::string>& saved_endpoint) {
  settings.provider = "azure";
  // The endpoint in `settings` may be an unsaved edit, so the saved one is passed separately for
  // azure_chat to compare with it.
  auto output = checked_reply(azure_chat(connection_test_prompt(), settings, saved_endpoint),
                              "Azure OpenAI returned an empty De-Torvel response.");
  if (!output) return fail(output.error());
  return fmt::format("Azure OpenAI connection succeeded. Deployment '{}' responded: {}",
                     trim(settings.deployment), *output);
}

// Uses whichever provider the saved settings name, unlike the two tests above, which set their
// own. Text of only white space is refused before any provider is called; otherwise the trimmed
// text is what gets sent.
Result<std::string> run_provider_test(std::string_view input,
                                      const settings::AiPostProcessingSettings& saved) {
  const std::string_view text = trim(input);
  if (text.empty()) {
    return fail("Enter sample text before testing De-Torvel.", ErrorKind::InvalidInput);
  }
  auto result = run_detorvel_pass("other", text, saved);
  if (!result) return fail(result.error());
  return std::move(result->text);
}

Result<std::vector<OllamaModelInfo>> deserialize_ollama_tags_response(std::string_view body) {
  auto tags = json::read_json<json::OllamaTagsResponse>(body);
  if (!tags) return fail(tags.error());
  return std::move(tags->models);
}

std::string ollama_models_json(const std::vector<OllamaModelInfo>& models) {
  return json::to_json(models);
}

// The steps go from cheap to costly: an empty endpoint and an unacceptable address are both
// refused before a request is made. After that a failure may come from the transport, the HTTP
// status or the JSON, and each gets its own message.
Result<std::vector<OllamaModelInfo>> fetch_ollama_models(
    settings::AiPostProcessingSettings settings) {
  if (trim(settings.ollama_endpoint).empty()) {
    return fail("Enter an Ollama endpoint before loading models.", ErrorKind::InvalidInput);
  }
  // Must stay ahead of http_exchange, since this check decides whether the typed address may be
  // contacted at all.
  if (auto checked = settings::check_cleanup_endpoint_address(settings::CleanupService::Ollama,
                                                              settings.ollama_endpoint);
      !checked) {
    return fail(checked.error());
  }
  const std::string endpoint = settings::trim_endpoint(settings.ollama_endpoint);
  const std::string url = ollama_api_url(endpoint, "tags");
  const std::uint64_t timeout_ms = effective_timeout_ms(settings.timeout_ms);
  // Both addresses pass through redact_url first, because a typed endpoint can carry credentials
  // that should not reach the log.
  log_diagnostic_info(fmt::format("Ollama model list request starting endpoint={} url={}",
                                  redact_url(endpoint), redact_url(url)));
  auto response = http_exchange(timed_request("GET", url, timeout_ms));
  // The server was reached here but its body could not be read, so the message must not claim a
  // connection problem. The empty argument stands where a prefix for connection failures would go,
  // which this stage does not need.
  if (!response && response.error().stage == HttpFailureStage::Body) {
    return fail(
        service_failure(response.error(), "", "Ollama model list response could not be read: "));
  }
  // The remaining failures happened before the body was read. The message is given the URL and
  // time-out, and the original error kind is kept so that callers can still tell the causes apart.
  if (!response) {
    std::string text =
        describe_ollama_transport_error("model list request", url, timeout_ms, response.error());
    log_diagnostic_info(text);
    return fail(std::move(text), response.error().error.kind);
  }
  // Converted once, before the status is looked at, because the same text serves the error
  // description and the JSON parser.
  const std::string body = utf8_lossy(response->body);
  if (!response->ok()) {
    // The body is passed along so that the description can draw on what the server said, not just
    // on the status number.
    std::string text = describe_ollama_http_error(response->status, endpoint, "models", body);
    log_diagnostic_info(text);
    return fail(std::move(text), ErrorKind::Network);
  }
  auto models = deserialize_ollama_tags_response(body);
  if (!models) {
    return fail(
        fmt::format("Ollama model list response was not valid JSON: {}", models.error().message));
  }
  return models;
}

Result<ElvarModelsResponse> deserialize_elvar_models_response(std::string_view body) {
  return json::read_json<ElvarModelsResponse>(body);
}

std::string elvar_models_json(const ElvarModelsResponse& models) {
  return json::to_json(models);
}

// Takes no settings, so the time-out is a fixed 12000 ms instead of the user's value. For a bad
// status, only the number is reported and the body is ignored: a 503 gives "Elvar model service
// returned HTTP 503."
Result<ElvarModelsResponse> fetch_elvar_models() {
  const std::string url = transcription::service_base_url("/api/elvar/models");
  auto response = http_exchange(timed_request("GET", url, 12000));
  if (!response) {
    return fail(service_failure(response.error(),
                                "Unable to reach the Torvel Elvar model service: ",
                                "Elvar model response could not be read: "));
  }
  if (!response->ok()) {
    return fail(fmt::format("Elvar model service returned HTTP {}.", response->status),
                ErrorKind::Network);
  }
  auto models = deserialize_elvar_models_response(utf8_lossy(response->body));
  if (!models) {
    return fail(fmt::format("Elvar model response was not valid JSON: {}", models.error().message));
  }
  return models;
}

}  // namespace torvel::detorvel
