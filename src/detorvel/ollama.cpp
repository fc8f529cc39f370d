/*
 * Sends one non-streaming chat request to an Ollama host and turns the reply, or whatever went
 * wrong, into a single string. ollama_chat adds an endpoint confirmation check in front of
 * ollama_chat_from_page, which does the work: check settings, mark the runtime as warming, build
 * URL and body, send, then test the outcome from transport down to content. The runtime status is
 * shared, so each failure after the warming mark goes through mark_ollama_failed before it
 * returns, and success writes "ready". The describe functions only build sentences and touch no
 * state.
 */
#include "detorvel/ollama.h"

#include <fmt/format.h>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time_text.h"
#include "detorvel/helper_client.h"
#include "detorvel/provider_http.h"
#include "detorvel/runtime.h"
#include "settings/endpoint_confirmation.h"
#include "settings/normalize.h"

namespace torvel::detorvel::ollama_wire {
struct OllamaChatResponseMessage {
  std::string content;
};
// Every field is optional because one shape serves several answers: the text may sit in
// message.content or in response, and error may come instead of either. ollama_chat_from_page
// looks at error first, then message, then response.
struct OllamaChatResponse {
  std::optional<OllamaChatResponseMessage> message;
  std::optional<std::string> response;
  std::optional<std::string> error;
};
}  // namespace torvel::detorvel::ollama_wire

namespace torvel::json {
template <>
struct Table<torvel::detorvel::ollama_wire::OllamaChatResponseMessage> {
  using R = torvel::detorvel::ollama_wire::OllamaChatResponseMessage;
  static constexpr auto table =
      record<R>("struct OllamaChatResponseMessage", required("content", &R::content));
};
template <>
struct Table<torvel::detorvel::ollama_wire::OllamaChatResponse> {
  using R = torvel::detorvel::ollama_wire::OllamaChatResponse;
  static constexpr auto table =
      record<R>("struct OllamaChatResponse", required("message", &R::message),
                required("response", &R::response), required("error", &R::error));
};
}  // namespace torvel::json

namespace torvel::detorvel {
namespace {

using ollama_wire::OllamaChatResponse;

}  // namespace

std::string ollama_api_url(std::string_view endpoint, std::string_view path) {
  while (!endpoint.empty() && endpoint.back() == '/')
    endpoint.remove_suffix(1);
  while (!path.empty() && path.front() == '/')
    path.remove_prefix(1);
  if (endpoint.ends_with("/api")) return fmt::format("{}/{}", endpoint, path);
  return fmt::format("{}/api/{}", endpoint, path);
}

std::string ollama_chat_body(const CleanupPrompt& prompt,
                             const settings::AiPostProcessingSettings& settings) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  // Trimmed just as in ollama_chat_from_page, so the name sent is the one shown in errors and in
  // the runtime status.
  w.key("model").string(trim(settings.ollama_model));
  write_chat_messages(w, prompt);
  // Ollama streams by default, as a series of JSON objects; the reply is parsed as one object, so
  // streaming must stay off.
  w.key("stream").boolean(false);
  w.key("options").begin_object();
  // JSON cannot express NaN or infinity, so the setting passes through finite_temperature first.
  w.key("temperature").f32(finite_temperature(settings.temperature));
  w.key("num_predict").number(settings.max_tokens);
  w.end_object();
  // Without the key the host applies its own default. The "10 minutes" in the success message of
  // ollama_chat_from_page must change together with this value.
  if (settings.ollama_keep_warm) w.key("keep_alive").string("10m");
  w.end_object();
  return body;
}

std::string describe_ollama_transport_error(std::string_view operation, std::string_view url,
                                            std::uint64_t timeout_ms, const HttpFailure& failure) {
  const Error& error = failure.error;
  const bool timed_out = error.kind == ErrorKind::Timeout;
  const bool connect_failed = failure.stage == HttpFailureStage::Connect;
  const bool not_built = failure.stage == HttpFailureStage::Request;
  // The causes are collected, not exclusive: a connect that ran out of time reads "request timed
  // out, could not connect to the host". An exchange that timed out lists only the time-out, since
  // the general phrase would add nothing.
  std::vector<std::string_view> kinds;
  if (timed_out) kinds.push_back("request timed out");
  if (connect_failed) kinds.push_back("could not connect to the host");
  if (not_built) {
    kinds.push_back("the request could not be built, usually because the endpoint URL is invalid");
  } else if (failure.stage == HttpFailureStage::Body) {
    kinds.push_back("the request or response body failed");
  } else if (!timed_out && failure.stage == HttpFailureStage::Exchange) {
    kinds.push_back("the request failed before Ollama returned an HTTP response");
  }
  // The list is empty only when the request did not time out and its stage is none of those tested
  // above.
  const std::string joined =
      kinds.empty() ? std::string("request failed before Ollama returned an HTTP response")
                    : fmt::format("{}", fmt::join(kinds, ", "));
  // One hint is chosen, first match wins: time-out, then connect, then a request that could not be
  // built. Anything else keeps this general one.
  std::string_view hint =
      "Check the Ollama endpoint URL and network access to the configured host.";
  if (timed_out) {
    hint =
        "Ollama did not return before the configured timeout. If loading installed models "
        "works, the host is reachable and the selected model is probably still cold-loading or "
        "generating; increase the De-Torvel timeout or warm the model with ollama run.";
  } else if (connect_failed) {
    hint =
        "Check the endpoint host, port, firewall, VPN, and that Ollama is running and listening "
        "on that interface.";
  } else if (not_built) {
    hint = "Use a full endpoint such as http://localhost:11434 or http://server-name:11434.";
  }
  // The error's own sentence may end in a full stop already; the template adds one.
  std::string_view message = error.message;
  if (message.ends_with('.')) message.remove_suffix(1);
  // Only a request that ran out of time names the time-out; others failed before it mattered.
  const std::string waited = timed_out ? fmt::format(" after {} ms", timeout_ms) : std::string();
  return fmt::format("Ollama {} failed for {}{}: {}. Error: {}. {}", operation, redact_url(url),
                     waited, joined, message, hint);
}

std::string describe_ollama_http_error(long status, std::string_view endpoint,
                                       std::string_view model, std::string_view body) {
  // A body of nothing but whitespace counts as empty; a longer one is cut by truncate_chars so
  // that an error page cannot flood the message.
  const std::string_view trimmed = trim(body);
  const std::string body_part = trimmed.empty()
                                    ? std::string("Ollama returned an empty error body.")
                                    : "Ollama response body: " + truncate_chars(trimmed);
  std::string_view hint =
      "Check the Ollama endpoint URL, model name, and network access to the host.";
  // Ollama answers 404 for a model it does not have as well as for an unknown path, so the hint
  // names both. Codes such as 400 keep the general hint.
  if (status == 404) {
    hint =
        "Check that the model is pulled on the Ollama host and that the /api/chat endpoint is "
        "available.";
  } else if (status >= 500 && status <= 599) {
    hint =
        "Ollama returned a service-side error. Check the Ollama server logs and whether the "
        "model can load on that host.";
  }
  return fmt::format("Ollama connection failed with HTTP {} {}. Endpoint: {}; model: {}. {} {}",
                     status, http_reason_phrase(status), redact_url(endpoint), model, hint,
                     body_part);
}

// Clears the load and use times along with setting "failed", so the next successful chat records a
// fresh loaded_at. If the status cannot be locked nothing is written, and the caller still returns
// its own error.
void mark_ollama_failed(std::string_view model, std::string_view message) {
  auto status = runtime_status().lock();
  if (!status) return;
  (*status)->state = "failed";
  (*status)->runtime = "ollama";
  (*status)->model_id = std::string(model);
  (*status)->message = std::string(message);
  (*status)->loaded_at.reset();
  (*status)->last_used_at.reset();
  (*status)->last_used_ms.reset();
}

Result<std::string> ollama_chat(const CleanupPrompt& prompt,
                                const settings::AiPostProcessingSettings& settings) {
  // Comes before anything is marked or sent, so a refusal here leaves the runtime status as it
  // was.
  if (auto confirmed =
          settings::check_cleanup_endpoint_confirmed(settings, settings::CleanupService::Ollama);
      !confirmed) {
    return fail(confirmed.error());
  }
  return ollama_chat_from_page(prompt, settings);
}

Result<std::string> ollama_chat_from_page(const CleanupPrompt& prompt,
                                          const settings::AiPostProcessingSettings& settings) {
  // Must precede the warming mark: rejected settings return without writing a status, and would
  // otherwise leave the runtime shown as warming.
  if (auto checked = check_ollama_settings(settings); !checked) return fail(checked.error());
  mark_runtime_warming(settings);

  const std::string endpoint = settings::trim_endpoint(settings.ollama_endpoint);
  const std::string model(trim(settings.ollama_model));
  const std::string url = ollama_api_url(endpoint, "chat");
  const std::uint64_t timeout_ms = effective_timeout_ms(settings.timeout_ms);

  HttpRequest request = timed_request("POST", url, timeout_ms);
  set_json_body(request, ollama_chat_body(prompt, settings));
  log_diagnostic_info(
      fmt::format("Ollama chat request starting endpoint={} model={} url={} timeout_ms={}",
                  redact_url(endpoint), model, redact_url(url), timeout_ms));
  auto response = http_exchange(request);
  // Has to come before the general branch below, which would also accept this failure and describe
  // it as a transport error.
  if (!response && response.error().stage == HttpFailureStage::Body) {
    Error unreadable = service_failure(response.error(), "", "Ollama response could not be read: ");
    // The status takes its copy of the message before the error is moved out on return.
    mark_ollama_failed(model, unreadable.message);
    return fail(std::move(unreadable));
  }
  if (!response) {
    std::string text =
        describe_ollama_transport_error("chat request", url, timeout_ms, response.error());
    log_diagnostic_info(text);
    mark_ollama_failed(model, text);
    // The original kind is kept, so a caller can still tell a time-out from other failures.
    return fail(std::move(text), response.error().error.kind);
  }
  // Converted once, ahead of the status test, because both the error sentence and the JSON reader
  // use this text.
  const std::string body = utf8_lossy(response->body);
  if (!response->ok()) {
    std::string text = describe_ollama_http_error(response->status, endpoint, model, body);
    log_diagnostic_info(text);
    mark_ollama_failed(model, text);
    return fail(std::move(text), ErrorKind::Network);
  }
  auto reply = json::read_json<OllamaChatResponse>(body);
  if (!reply) {
    std::string text = fmt::format("Ollama response was not valid JSON: {}", reply.error().message);
    mark_ollama_failed(model, text);
    return fail(std::move(text));
  }
  // An error can arrive with a successful HTTP status. A blank one is ignored and the content
  // decides.
  if (reply->error && !trim(*reply->error).empty()) {
    std::string text =
        fmt::format("Ollama returned an error for model '{}': {}", model, *reply->error);
    mark_ollama_failed(model, text);
    return fail(std::move(text));
  }
  // A present message wins even when its content is empty:
  // {"message":{"content":""},"response":"hi"} ends in the empty-response failure, not in "hi".
  std::string content = reply->message ? reply->message->content : reply->response.value_or("");
  // Trimming serves this test only; the content is returned with its whitespace intact.
  if (trim(content).empty()) {
    const std::string text = "Ollama returned an empty De-Torvel response.";
    mark_ollama_failed(model, text);
    return fail(text);
  }
  if (auto status = runtime_status().lock()) {
    LlmRuntimeStatus& s = **status;
    const std::uint64_t now = now_unix_ms();
    // Keeps the first load time over repeated successes. The runtime must be compared before it is
    // overwritten below, or a time left by another runtime would be kept.
    if (!s.loaded_at || s.runtime != "ollama") s.loaded_at = format_unix_ms(now);
    s.last_used_at = format_unix_ms(now);
    if (settings.ollama_keep_warm) {
      s.last_used_ms = now;
    } else {
      s.last_used_ms.reset();
    }
    s.state = "ready";
    s.runtime = "ollama";
    s.model_id = model;
    s.message = settings.ollama_keep_warm
                    ? "Ollama De-Torvel generation completed. Keep warm is enabled for 10 minutes."
                    : "Ollama De-Torvel generation completed.";
  }
  return content;
}

}  // namespace torvel::detorvel
