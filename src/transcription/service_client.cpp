/*
 * Builds and checks addresses of the web service, adds the account token to requests and reads the
 * error code from replies. The functions keep no state and do not call one another:
 * service_base_url does not validate what it returns, so check_service_url has to be called on the
 * address separately.
 */
#include "transcription/service_client.h"

#include <cstdlib>

#include "core/json/value.h"
#include "core/text.h"

namespace torvel::transcription {
namespace {

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!host.starts_with("127.")) return false;
  // Requiring digits and exactly three dots rules out names such as "127.example" and short forms
  // such as "127.1".
  int dots = 0;
  for (const char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

std::string service_base_url(std::string_view path) {
  std::string base(kBuiltInServiceBaseUrl);
  // An override that is not valid UTF-8 is ignored and the built-in address stays.
  if (const char* value = std::getenv(std::string(kServiceBaseUrlVariable).c_str());
      value != nullptr && is_valid_utf8(value)) {
    base = value;
  }
  // Keeps a path that starts with "/" from following a second slash.
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base + std::string(path);
}

Result<void> check_service_url(std::string_view url) {
  // Lowercased so that "HTTPS" or "LocalHost" match the comparisons below.
  const std::string lowered = ascii_lower(url);
  const auto scheme_end = lowered.find("://");
  if (scheme_end == std::string::npos) {
    return fail("The Torvel service address is not a valid URL.", ErrorKind::InvalidInput);
  }
  const std::string_view scheme = std::string_view(lowered).substr(0, scheme_end);
  std::string_view authority = std::string_view(lowered).substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Checked before the scheme, so https addresses with user information are refused too.
  if (authority.find('@') != std::string_view::npos) {
    return fail("The Torvel service address must not carry credentials.", ErrorKind::InvalidInput);
  }
  if (scheme == "https") return {};
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // The brackets stay on, as the loopback comparison expects them. With no "]", npos + 1 wraps
    // to 0 and the empty host is refused.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (scheme == "http" && is_loopback_host(host)) return {};
  return fail("The Torvel service address must use https:// unless it is a loopback address.",
              ErrorKind::InvalidInput);
}

void authenticate_service_request(HttpRequest& request) {
  // The mark is set with or without a token. The header is appended, so a second call on the same
  // request would add it again.
  request.carries_secret = true;
  if (const char* token = std::getenv(std::string(kServiceTokenVariable).c_str());
      token != nullptr && *token != '\0') {
    request.headers.push_back({"Authorization", std::string("Bearer ") + token});
  }
}

std::optional<std::string> json_error_code(std::string_view body) {
  auto value = json::parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* code = value->find("code");
  if (code == nullptr || !code->is_string()) return std::nullopt;
  // Copied out because the parsed value ends with this function.
  return std::string(code->as_string());
}

}  // namespace torvel::transcription
