#pragma once

// How the host of a clean-up endpoint is shown before the user trusts it. A host name may be
// written in letters that look like others ("lоcalhost" with a Cyrillic "о"); the network uses
// its ASCII form (IDNA, "xn--…"), which tells such names apart, and a name that mixes scripts is
// the usual sign of a look-alike.

#include <optional>
#include <string>
#include <string_view>

namespace torvel::settings {

struct EndpointHostView {
  // The endpoint with its host in ASCII form, when that differs from the host as written (not
  // counting ASCII case); nothing otherwise.
  std::optional<std::string> ascii_endpoint;
  // A sentence when the host mixes scripts or is not a valid domain name; nothing otherwise.
  std::optional<std::string> warning;
};

EndpointHostView describe_endpoint_host(std::string_view endpoint);

}  // namespace torvel::settings
