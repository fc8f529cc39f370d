/*
 * Runs one HTTP request per call on a fresh libcurl handle and returns the response, or an error
 * with the stage it failed in. http_exchange checks the request, sets the options and blocks in
 * curl_easy_perform while the callbacks fill a TransferState; transfer_error and failure_stage
 * then read that state, since libcurl's code alone does not tell a refused chunk from an oversized
 * body. HttpCancel can stop a transfer from another thread, its mutex guarding the flag and the
 * list of open sockets. The URL helpers settle which redirects are allowed and how an address
 * appears in messages.
 */
#include "core/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

#include "core/text.h"

namespace torvel {

// The socket callbacks' way into a cancel handle.
struct HttpCancelAccess {
  // The new connection's socket, registered with the handle; CURL_SOCKET_BAD once cancelled.
  static curl_socket_t open(HttpCancel& handle, const curl_sockaddr& address) {
    // The flag check and the registration share one lock with cancel(): either this call sees the
    // flag or cancel() finds the socket in the list. Otherwise a socket opened in between would be
    // missed.
    std::lock_guard lock(handle.mutex_);
    if (handle.cancelled_) return CURL_SOCKET_BAD;
    const int socket = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    if (socket < 0) return CURL_SOCKET_BAD;
    handle.sockets_.push_back(socket);
    return socket;
  }
  // Closed under the lock, so cancel() never shuts a number already given to another file.
  static int close(HttpCancel& handle, curl_socket_t socket) {
    std::lock_guard lock(handle.mutex_);
    std::erase(handle.sockets_, socket);
    return ::close(socket);
  }
};

// Sockets are shut down, not closed: the descriptors stay with libcurl, which gives them back
// through HttpCancelAccess::close. Connections opened later are refused by the flag.
void HttpCancel::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // The transfer's wait for the connection wakes up at once and finds it gone.
  for (int socket : sockets_)
    ::shutdown(socket, SHUT_RDWR);
}

bool HttpCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

namespace {

// Takes decimal digits only and must use up the whole text: "12" gives 12, while "", "+5", "12x"
// and a number too big for 64 bits give nothing.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool header_carries_secret(std::string_view name) {
  for (std::string_view secret :
       {"authorization", "proxy-authorization", "api-key", "x-api-key", "cookie"}) {
    if (equals_ignore_ascii_case(name, secret)) return true;
  }
  return false;
}

bool url_has_userinfo(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view rest = url.substr(scheme_end + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return authority.find('@') != std::string_view::npos;
}

// curl_global_init must run before other libcurl calls and is not thread-safe in every build;
// call_once makes concurrent first requests wait for a single run.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks learn during one transfer. libcurl reports a callback's refusal only as a
// general code, so the flags keep the real reason for transfer_error. The pointers refer to
// objects that outlive the transfer.
struct TransferState {
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  CURL* handle = nullptr;
  bool response_announced = false;
  std::uint64_t received = 0;
  bool body_too_large = false;
  bool cancelled = false;
  // The head of a final (not 1xx) response has been read whole: a failure now is in its body.
  bool head_complete = false;
  bool informational = false;
};

// libcurl calls this for each header line, status lines and the closing blank line included. Every
// path returns the full byte count, because another value aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or a 100 Continue): keep only the last one's.
    state->response->headers.clear();
    const std::size_t space = line.find(' ');
    state->head_complete = false;
    // The first digit of the status decides: after "HTTP/1.1 100 Continue" the blank line does not
    // complete the head, after "HTTP/1.1 200 OK" it does.
    state->informational =
        space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
    return size * count;
  }
  if (line.empty()) {
    state->head_complete = !state->informational;
    return size * count;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  HttpHeader header{std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))};
  state->response->headers.push_back(std::move(header));
  return size * count;
}

// Returning anything but the chunk's length makes libcurl stop with a write error, so each refusal
// sets its flag first.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t length = size * count;
  const std::string_view chunk(data, length);
  // Announced with the first chunk, when the headers are those of the response whose body is
  // arriving and the callback can still refuse it before any of it is passed on.
  if (state->request->on_response_start && !state->response_announced) {
    state->response_announced = true;
    long status = 0;
    curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!state->request->on_response_start(status, state->response->headers)) {
      state->cancelled = true;
      return 0;
    }
  }
  state->received += length;
  if (state->request->on_body_chunk) {
    if (!state->request->on_body_chunk(chunk)) {
      state->cancelled = true;
      return 0;
    }
  } else {
    const std::size_t limit = state->request->max_response_bytes;
    // Checked before appending, so the stored body never passes the limit: with a limit of 10 and
    // 8 bytes held, 2 more fit and 3 are refused. A limit of 0 means none.
    if (limit > 0 && state->response->body.size() + length > limit) {
      state->body_too_large = true;
      return 0;
    }
    state->response->body.append(chunk);
  }
  return length;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  return HttpCancelAccess::open(*static_cast<HttpCancel*>(user), *address);
}

int on_close_socket(void* user, curl_socket_t socket) {
  return HttpCancelAccess::close(*static_cast<HttpCancel*>(user), socket);
}

// libcurl calls this also while no data flows, so a cancel is noticed on a stalled transfer too. A
// nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_transfer_info(void* user, curl_off_t download_total, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<TransferState*>(user);
  if (state->request->cancel && state->request->cancel->cancelled()) {
    state->cancelled = true;
    return 1;
  }
  if (!state->request->on_progress) return 0;
  HttpProgress progress;
  progress.received_bytes = state->received;
  if (download_total > 0) progress.total_bytes = static_cast<std::uint64_t>(download_total);
  if (!state->request->on_progress(progress)) {
    state->cancelled = true;
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The state is asked before the code: once the head is complete, a time-out or lost connection
// belongs to the body. So does a body refused for its announced length, even if the head was not
// finished.
HttpFailureStage failure_stage(CURLcode code, CURL* handle, const TransferState& state) {
  if (state.head_complete || state.body_too_large) return HttpFailureStage::Body;
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpFailureStage::Request;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return HttpFailureStage::Connect;
    case CURLE_OPERATION_TIMEDOUT: {
      // A time-out before the connection was made is a failure to connect as well.
      curl_off_t connected_after = 0;
      // libcurl leaves this time at 0 until the connection is made, so 0 means Connect and a value
      // such as 35000 microseconds means Exchange.
      curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected_after);
      return connected_after > 0 ? HttpFailureStage::Exchange : HttpFailureStage::Connect;
    }
    default:
      return HttpFailureStage::Exchange;
  }
}

// The order of the checks matters: a refused size or a cancel can surface as a plain write error,
// and a cancel also as a lost connection, so both flags are read before libcurl's own reason is
// used.
Error transfer_error(const HttpRequest& request, CURLcode code, const char* detail,
                     const TransferState& state) {
  const std::string where = redact_url(request.url);
  if (state.body_too_large) {
    return Error{
        fmt::format("The response from {} exceeded {} bytes.", where, request.max_response_bytes),
        ErrorKind::Network};
  }
  if (state.cancelled || code == CURLE_ABORTED_BY_CALLBACK) {
    return Error{fmt::format("The request to {} was cancelled.", where), ErrorKind::Cancelled};
  }
  const std::string reason = (detail != nullptr && detail[0] != '\0')
                                 ? std::string(detail)
                                 : std::string(curl_easy_strerror(code));
  const ErrorKind kind = code == CURLE_OPERATION_TIMEDOUT ? ErrorKind::Timeout : ErrorKind::Network;
  if (state.head_complete) {
    return Error{fmt::format("The response from {} broke off: {}", where, reason), kind};
  }
  return Error{fmt::format("The request to {} failed: {}", where, reason), kind};
}

}  // namespace

// A Content-Type set earlier, in whatever letter case, is removed first so that the request
// carries just one.
void set_json_body(HttpRequest& request, std::string json_text) {
  request.body = std::move(json_text);
  std::erase_if(request.headers, [](const HttpHeader& h) {
    return equals_ignore_ascii_case(h.name, "Content-Type");
  });
  request.headers.push_back({"Content-Type", "application/json"});
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& header : headers) {
    if (equals_ignore_ascii_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
  auto value = header("Content-Length");
  if (!value) return std::nullopt;
  return parse_u64(*value);
}

std::optional<ContentRange> HttpResponse::content_range() const {
  auto value = header("Content-Range");
  if (!value) return std::nullopt;
  return parse_content_range(*value);
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  value = trim(value);
  if (value.size() < 6 || !equals_ignore_ascii_case(value.substr(0, 6), "bytes "))
    return std::nullopt;
  value = trim(value.substr(6));
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = value.substr(0, slash);
  const std::string_view total = value.substr(slash + 1);
  ContentRange result;
  if (total != "*") {
    result.total = parse_u64(total);
    if (!result.total) return std::nullopt;
  }
  if (range == "*") {
    if (!result.total) return std::nullopt;  // "*/*" says nothing
    return result;
  }
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  result.first = parse_u64(range.substr(0, dash));
  result.last = parse_u64(range.substr(dash + 1));
  if (!result.first || !result.last || *result.last < *result.first) return std::nullopt;
  if (result.total && *result.last >= *result.total) return std::nullopt;
  return result;
}

// Keeps a request begun over https from being redirected to plain http. The view points at a
// string literal and so stays valid.
std::string_view redirect_protocols_for(std::string_view url) {
  const auto parts = parse_url(url);
  return parts && parts->scheme == "https" ? "https" : "http,https";
}

// Uses libcurl's own parser, so that a check on the parts sees the host as libcurl reads it.
// Nothing is returned without both a scheme and a host, and these come back in lower case.
std::optional<UrlParts> parse_url(std::string_view url) {
  // libcurl reads text up to a NUL: a URL holding one is not the URL that would be checked.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, CurlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || value == nullptr) {
      return std::nullopt;
    }
    std::string out(value);
    curl_free(value);
    return out;
  };
  UrlParts parts;
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  parts.scheme = ascii_lower(*scheme);
  parts.host = ascii_lower(*host);
  parts.has_credentials = part(CURLUPART_USER).has_value() ||
                          part(CURLUPART_PASSWORD).has_value() ||
                          part(CURLUPART_OPTIONS).has_value();
  return parts;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // libcurl writes every IPv4 form ("127.1", "0x7f000001", ...) as four decimal numbers.
  int octets = 0;
  std::string_view rest = host;
  std::uint64_t first = 0;
  while (true) {
    const std::size_t dot = rest.find('.');
    const auto value = parse_u64(rest.substr(0, dot));
    if (!value || *value > 255) return false;
    if (octets == 0) first = *value;
    ++octets;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return octets == 4 && first == 127;
}

std::string redact_url(std::string_view url) {
  std::string_view kept = url.substr(0, url.find_first_of("?#"));
  const std::size_t scheme_end = kept.find("://");
  if (scheme_end == std::string_view::npos) return std::string(kept);
  const std::size_t authority_start = scheme_end + 3;
  const std::size_t authority_end = std::min(kept.find('/', authority_start), kept.size());
  const std::string_view authority = kept.substr(authority_start, authority_end - authority_start);
  // The last "@" is taken, so a password that itself holds an "@" is removed whole.
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(kept);
  return std::string(kept.substr(0, authority_start)) + std::string(authority.substr(at + 1)) +
         std::string(kept.substr(authority_end));
}

Result<HttpResponse> http_send(const HttpRequest& request) {
  auto response = http_exchange(request);
  if (!response) return fail(std::move(response.error().error));
  return std::move(*response);
}

// A failure in the body means that the service did answer, so it gets the unreadable prefix; the
// other stages get unsent. The error's kind is kept.
Error service_failure(const HttpFailure& failure, std::string_view unsent,
                      std::string_view unreadable) {
  const std::string_view prefix = failure.stage == HttpFailureStage::Body ? unreadable : unsent;
  return Error{std::string(prefix) + failure.error.message, failure.error.kind};
}

// Blocks until the transfer is over. A status such as 404 or 500 still counts as success, since
// CURLOPT_FAILONERROR is not set; callers must look at the status themselves.
std::expected<HttpResponse, HttpFailure> http_exchange(const HttpRequest& request) {
  ensure_curl_initialised();
  // Failures before anything is sent: the request could not be built.
  const auto fail = [](std::string message, ErrorKind kind) {
    return std::unexpected(HttpFailure{Error{std::move(message), kind}, HttpFailureStage::Request});
  };
  const std::string where = redact_url(request.url);
  if (!request.url.starts_with("http://") && !request.url.starts_with("https://")) {
    return fail(fmt::format("The address {} is not an http or https URL.", where),
                ErrorKind::InvalidInput);
  }
  // Upper-case letters only: this keeps spaces and line breaks out of the request line, and
  // refuses "get" as well.
  const bool method_is_token =
      !request.method.empty() && std::all_of(request.method.begin(), request.method.end(),
                                             [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!method_is_token) {
    return fail(fmt::format("The request to {} has an invalid method.", where),
                ErrorKind::InvalidInput);
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("Unable to start an HTTP request.", ErrorKind::Network);
  CURL* handle = curl.get();

  HttpResponse response;
  TransferState state;
  state.request = &request;
  state.response = &response;
  state.handle = handle;
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  const std::string redirect_protocols(redirect_protocols_for(request.url));
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols.c_str());
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without this libcurl may use signals to time out name lookups, which does not suit a program
  // with several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  // An average below 1 byte per second for this many seconds ends the transfer as timed out. Zero
  // leaves the check off.
  if (request.stall_timeout.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(request.stall_timeout.count()));
  }

  // A secret shows in three ways: the caller's mark, userinfo in the URL, or a known header.
  // Redirects are then not followed, since libcurl could repeat a header such as x-api-key to
  // another host; the caller gets the 3xx response itself.
  bool secret = request.carries_secret || url_has_userinfo(request.url);
  for (const auto& header : request.headers)
    secret = secret || header_carries_secret(header.name);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, (request.follow_redirects && !secret) ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);

  std::unique_ptr<curl_slist, CurlDeleter> header_list;
  auto add_header = [&](const std::string& line) {
    // curl_slist_append returns the head of the list, the same pointer once the list exists. It
    // must be released before reset(), which would otherwise free the list it is about to keep.
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (next != nullptr) {
      (void)header_list.release();
      header_list.reset(next);
    }
  };
  for (const auto& header : request.headers) {
    // A line break in a name or value would start another header on the wire, and a colon in the
    // name would move the split between name and value.
    if (header.name.find_first_of("\r\n:") != std::string::npos ||
        header.value.find_first_of("\r\n") != std::string::npos) {
      return fail(fmt::format("The request to {} has a malformed header.", where),
                  ErrorKind::InvalidInput);
    }
    // "Name;" is curl's way of sending a header with an empty value.
    add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  add_header("Expect:");  // no 100-continue round trip for bodies
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());

  std::unique_ptr<curl_mime, CurlDeleter> mime;
  if (!request.multipart.empty()) {
    mime.reset(curl_mime_init(handle));
    for (const auto& part : request.multipart) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      curl_mime_name(field, part.name.c_str());
      if (part.file) {
        if (curl_mime_filedata(field, part.file->c_str()) != CURLE_OK) {
          return fail(
              fmt::format("Unable to read {} for the request to {}.", part.file->string(), where),
              ErrorKind::Io);
        }
      } else {
        curl_mime_data(field, part.data.data(), part.data.size());
      }
      // Must follow curl_mime_filedata, which sets the file's base name as the filename and would
      // overwrite an earlier choice.
      if (part.filename) curl_mime_filename(field, part.filename->c_str());
      if (part.content_type) curl_mime_type(field, part.content_type->c_str());
    }
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
  } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
             request.method == "PATCH") {
    // The explicit size lets the body hold NUL bytes and lets an empty POST go out with length 0.
    // CURLOPT_POSTFIELDS does not copy, so request.body must stay unchanged until the transfer
    // ends.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
  }
  // Giving libcurl a body makes it choose POST, so POST needs nothing here, while a GET with a
  // body must be named to stay a GET. HEAD needs CURLOPT_NOBODY, or libcurl would wait for a body
  // that never comes.
  if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && (mime || !request.body.empty())) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
  }

  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
  if (request.cancel) {
    if (request.cancel->cancelled()) {
      return std::unexpected(HttpFailure{
          Error{fmt::format("The request to {} was cancelled.", where), ErrorKind::Cancelled},
          HttpFailureStage::Request});
    }
    // The raw pointer stays valid because the caller's request holds the cancel handle throughout
    // the call, including the closing of sockets when the curl handle is cleaned up on return.
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, request.cancel.get());
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, request.cancel.get());
  }
  // Installed even without on_progress, since on_transfer_info also polls the cancel handle;
  // libcurl calls it only with CURLOPT_NOPROGRESS at 0.
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  if (!request.on_body_chunk && request.max_response_bytes > 0) {
    // Refuses at once a body whose announced length is already too big.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.max_response_bytes));
  }

  const CURLcode code = curl_easy_perform(handle);
  // A connection shut by cancel() may fail the transfer before the progress call sees it.
  if (request.cancel && request.cancel->cancelled()) state.cancelled = true;
  // Here libcurl refused the announced length itself, before on_body could set the flag.
  if (code == CURLE_FILESIZE_EXCEEDED) state.body_too_large = true;
  if (code != CURLE_OK) {
    return std::unexpected(HttpFailure{transfer_error(request, code, error_buffer, state),
                                       failure_stage(code, handle, state)});
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace torvel
