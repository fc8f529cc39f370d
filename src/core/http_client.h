#pragma once

// A blocking HTTP client over libcurl, driven on the calling thread. TLS certificates and host
// names are always verified; only http and https are spoken; redirects are followed only when a
// request asks for it and carries no secret, and never from https to http. Error sentences never
// contain credentials: URLs in them lose their user information, query and fragment.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace torvel {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

// One part of a multipart/form-data body: in-memory bytes, or the content of a file.
struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::filesystem::path> file;  // when set, sent instead of `data`
  std::optional<std::string> filename;        // defaults to the file's name for file parts
  std::optional<std::string> content_type;
};

struct HttpProgress {
  std::uint64_t received_bytes = 0;
  std::optional<std::uint64_t> total_bytes;  // from Content-Length, when the server sent it
};

inline constexpr std::size_t kDefaultMaxResponseBytes = 16 * 1024 * 1024;

// Ends transfers from another thread at once: cancel() shuts the connections of every request
// that carries this handle, so a request waiting on a host that never answers returns straight
// away ("cancelled") instead of at its next progress call or its time-out. Requests started
// after cancel() fail at once. One handle may be shared by many requests.
class HttpCancel {
 public:
  void cancel();
  bool cancelled() const;

 private:
  friend struct HttpCancelAccess;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::vector<int> sockets_;  // the open connections of the requests carrying it
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  // When not empty, the body is sent as multipart/form-data built from these parts.
  std::vector<MultipartPart> multipart;

  std::chrono::milliseconds timeout{30000};  // whole transfer; 0 = no limit
  std::chrono::milliseconds connect_timeout{10000};
  // Ends the transfer when fewer than one byte per second arrives for this long; 0 = off.
  std::chrono::seconds stall_timeout{0};
  // Bound on a collected response body; a bigger body fails the request. 0 = no bound.
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;

  bool follow_redirects = false;
  // Marks a request with credentials; such requests never follow redirects. Authorization-like
  // headers and user information in the URL mark a request on their own.
  bool carries_secret = false;

  // Streaming mode: each chunk of the body goes here instead of into the response (no size
  // bound); returning false cancels the transfer.
  std::function<bool(std::string_view chunk)> on_body_chunk;
  // Streaming mode: called once with the final status and headers before the first chunk of the
  // body (a body-less response never calls it); returning false cancels.
  std::function<bool(long status, const std::vector<HttpHeader>& headers)> on_response_start;
  // Called as data arrives and at least about once a second; returning false cancels.
  std::function<bool(const HttpProgress&)> on_progress;
  // When set, its cancel() ends the transfer at once from any thread.
  std::shared_ptr<HttpCancel> cancel;
};

// Sets the body and the JSON content type.
void set_json_body(HttpRequest& request, std::string json_text);

struct ContentRange {
  std::optional<std::uint64_t> first;  // absent for "bytes */total"
  std::optional<std::uint64_t> last;
  std::optional<std::uint64_t> total;  // absent for "bytes a-b/*"
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final response, in arrival order
  std::string body;                 // empty in streaming mode

  bool ok() const { return status >= 200 && status < 300; }
  // First header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::uint64_t> content_length() const;
  std::optional<ContentRange> content_range() const;
};

// Sends the request. Any HTTP status is a response; errors are failures to get one: bad URL,
// connection, TLS, time-out (ErrorKind::Timeout), cancellation (ErrorKind::Cancelled), a body past
// its bound or cut off, a file part that cannot be read.
Result<HttpResponse> http_send(const HttpRequest& request);

// How far a failed exchange got, for services that tell "could not reach the host" from "the
// reply could not be read".
enum class HttpFailureStage {
  Request,   // the request could not be built (address, method, header, file part); nothing sent
  Connect,   // no connection to the host: name resolution, refusal, TLS handshake, its time-out
  Exchange,  // connected, but no response head arrived (sending failed, time-out, cancelled)
  Body,      // the response head arrived, but its body could not be read whole
};
struct HttpFailure {
  Error error;  // the same error http_send gives
  HttpFailureStage stage;
};
// http_send, telling where a failure happened.
std::expected<HttpResponse, HttpFailure> http_exchange(const HttpRequest& request);
// A service's sentence for a failed exchange: `unreadable` followed by the client's text when the
// reply's body could not be read, `unsent` followed by it otherwise; the kind is the client's.
Error service_failure(const HttpFailure& failure, std::string_view unsent,
                      std::string_view unreadable);

// The schemes a redirect from `url` may lead to, in libcurl's list form: a request that began on
// https never continues in the clear.
std::string_view redirect_protocols_for(std::string_view url);

// An address as libcurl's own URL parser reads it, so that a check looks at the host libcurl will
// connect to. The scheme and host are lower-case; an IPv6 host keeps its brackets ("[::1]").
struct UrlParts {
  std::string scheme;
  std::string host;
  bool has_credentials = false;  // a user name, password or login options before the host
};
// Nothing for text that libcurl would not take as an absolute URL with a host.
std::optional<UrlParts> parse_url(std::string_view url);

// True for a host that names this machine: localhost, 127.0.0.0/8 or [::1].
bool is_loopback_host(std::string_view host);

// The URL without user information, query and fragment, for messages and logs.
std::string redact_url(std::string_view url);

std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace torvel
