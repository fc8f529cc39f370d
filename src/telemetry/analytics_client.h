#pragma once

// The analytics service's event capture: one POST of one event to "<host>/i/v0/e/", with connect
// and total time-outs. The body carries the project key, the event's name, distinct id, identifier
// and properties, and nothing else.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "core/result.h"
#include "telemetry/usage_event.h"

namespace torvel::telemetry {

struct AnalyticsClient {
  std::string api_key;
  std::string host;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{10000};
  // When set, its cancel() ends the request under way at once.
  std::shared_ptr<HttpCancel> cancel;
};

// The host without trailing slashes, then "/i/v0/e/".
std::string capture_address(std::string_view host);

// The JSON body of one capture request.
std::string capture_body(std::string_view api_key, const UsageEvent& event);

// The failure text for a status outside 200 to 299: "Bad Request: <body>" (400, 413),
// "Rate limited" (429), "Server Error (HTTP <status>): <body>" (5xx), otherwise
// "Connection Error: Unexpected HTTP status <status>: <body>".
std::string capture_status_error(long status, std::string_view body);

// Sends the event; the error's message is one of the texts above, or "Connection Error: <reason>"
// when no answer came.
Result<void> capture(const AnalyticsClient& client, const UsageEvent& event);

}  // namespace torvel::telemetry
