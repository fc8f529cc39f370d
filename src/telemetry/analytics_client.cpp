/*
 * Sends one usage event as a JSON POST and turns the outcome into success or an error text.
 * capture() joins the pieces: capture_address builds the URL, capture_body the payload, and
 * capture_status_error words a refusal. It calls http_send once per event and leaves it to the
 * caller what to do about a failure.
 */
#include "telemetry/analytics_client.h"

#include <fmt/format.h>

#include "core/http_client.h"
#include "core/json/writer.h"

namespace torvel::telemetry {
namespace {

// An answer bigger than this is not read: only its status matters.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

void write_value(json::Writer& writer, const json::Value& value) {
  switch (value.type()) {
    case json::Type::Bool:
      writer.boolean(value.as_bool());
      break;
    case json::Type::Unsigned:
      writer.number(static_cast<unsigned long long>(value.as_u64()));
      break;
    case json::Type::String:
      writer.string(value.as_string());
      break;
    default:  // no other kind of property is ever inserted
      writer.null();
      break;
  }
}

}  // namespace

std::string capture_address(std::string_view host) {
  // Strips every trailing slash, so "host", "host/" and "host//" give the same address.
  while (host.ends_with('/'))
    host.remove_suffix(1);
  return std::string(host) + "/i/v0/e/";
}

std::string capture_body(std::string_view api_key, const UsageEvent& event) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("api_key").string(api_key);
  writer.key("event").string(event.name);
  writer.key("distinct_id").string(event.distinct_id);
  writer.key("uuid").string(event.uuid);
  // Properties go into an object of their own, so a property key that equals an outer key such as
  // `event` does not clash with it.
  writer.key("properties").begin_object();
  for (const auto& [key, value] : event.properties) {
    writer.key(key);
    write_value(writer, value);
  }
  writer.end_object();
  writer.end_object();
  return out;
}

std::string capture_status_error(long status, std::string_view body) {
  if (status == 400 || status == 413) return fmt::format("Bad Request: {}", body);
  if (status == 429) return "Rate limited";
  if (status >= 500 && status <= 599)
    return fmt::format("Server Error (HTTP {}): {}", status, body);
  // Whatever is left lands here, such as 302 or 404: the latter reads "Connection Error:
  // Unexpected HTTP status 404: " and then the body.
  return fmt::format("Connection Error: Unexpected HTTP status {}: {}", status, body);
}

Result<void> capture(const AnalyticsClient& client, const UsageEvent& event) {
  HttpRequest request;
  request.method = "POST";
  request.url = capture_address(client.host);
  set_json_body(request, capture_body(client.api_key, event));
  request.connect_timeout = client.connect_timeout;
  request.timeout = client.total_timeout;
  request.max_response_bytes = kMaxAnswerBytes;
  request.carries_secret = true;  // the project key is in the body
  request.cancel = client.cancel;
  auto response = http_send(request);
  // Without a response there is no status to word, so the transport's own message is passed on.
  if (!response) return fail(fmt::format("Connection Error: {}", response.error().message));
  if (response->ok()) return {};
  return fail(capture_status_error(response->status, response->body), ErrorKind::Network);
}

}  // namespace torvel::telemetry
