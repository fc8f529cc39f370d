#pragma once

// How the host of a clean-up endpoint is shown before the user trusts it. A host name may be
// written in letters that look like others ("lоcalhost" with a Cyrillic "о"); the network uses
// its ASCII form (IDNA, "xn--…"), which tells such names apart, and a name that mixes scripts is
// the usual sign of a look-alike. A host may also be written so that it reads as a name while it
// connects to an address: percent escapes ("%31%32%37.0.0.1") and the numeric IPv4 forms the
// resolver accepts ("2130706433", "0x7f.0.0.01") all reach 127.0.0.1. Bidirectional control
// characters would reorder what is shown; they are shown escaped.

#include <optional>
#include <string>
#include <string_view>

namespace torvel::settings {

struct EndpointHostView {
  // The endpoint with its host as the HTTP library connects to it (percent escapes decoded, the
  // ASCII form of a name, a numeric IPv4 address in dotted decimal), when that differs from the
  // host as written (not counting ASCII case); nothing otherwise. Bidirectional control
  // characters in it are escaped.
  std::optional<std::string> ascii_endpoint;
  // A sentence when the host mixes scripts or is not a valid domain name; nothing otherwise.
  std::optional<std::string> warning;
};

EndpointHostView describe_endpoint_host(std::string_view endpoint);

// The text with each bidirectional control character (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069) written as "<U+202E>", so that it cannot reorder what surrounds it.
std::string escape_bidi_controls(std::string_view text);

// The four bytes of a host written as a numeric IPv4 address the way the resolver reads it
// (inet_aton: one to four parts, each decimal, octal with a leading "0" or hexadecimal with
// "0x"; the last part fills the bytes left), in dotted decimal; nothing for any other host.
std::optional<std::string> numeric_ipv4_host(std::string_view host);

}  // namespace torvel::settings
