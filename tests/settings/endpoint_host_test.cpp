// What the confirmation of a clean-up endpoint shows beside its address: the host's ASCII form,
// the one the network uses, when it differs from the host as written, and a warning for a host
// that mixes scripts or is not a valid name.

#include "settings/endpoint_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace torvel::settings {
namespace {

TEST(EndpointHost, ShowsTheAsciiFormAndWarnsOfMixedScripts) {
  struct Case {
    std::string endpoint;
    std::optional<std::string> ascii;
    std::optional<std::string> warning;
  };
  const std::string mixed =
      "Its host name mixes Latin and Cyrillic letters, as look-alike addresses do: check it "
      "letter by letter.";
  const Case cases[] = {
      // A Cyrillic "о" in "localhost".
      {"http://l\xd0\xbe"
       "calhost:42963",
       "http://xn--lcalhost-nbh:42963", mixed},
      {"http://l\xd0\xbe"
       "calhost:42963/api",
       "http://xn--lcalhost-nbh:42963/api", mixed},
      {"http://\xd1\x80\xd0\xb0\xd1\x83\xd1\x80\xd0\xb0l.com", "http://xn--l-7sba6dbr.com",
       "Its host name mixes Cyrillic and Latin letters, as look-alike addresses do: check it "
       "letter by letter."},
      // One script, or one writing system's scripts together: the ASCII form, no warning.
      {"https://b\xc3\xbc"
       "cher.example/v1",
       "https://xn--bcher-kva.example/v1", std::nullopt},
      {"https://\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88",
       "https://xn--r8jz45g.xn--zckzah", std::nullopt},
      // Nothing to add for plain hosts.
      {"http://localhost:11434", std::nullopt, std::nullopt},
      {"http://LocalHost:11434", std::nullopt, std::nullopt},
      {"http://[::1]:11434", std::nullopt, std::nullopt},
      {"https://xn--bcher-kva.example", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      // A joiner between Latin letters is not allowed in a domain name.
      {"http://a\xe2\x80\x8d"
       "b.example",
       std::nullopt,
       "Its host name \"a\xe2\x80\x8d"
       "b.example\" is not a valid domain name."},
  };
  for (const Case& c : cases) {
    const EndpointHostView view = describe_endpoint_host(c.endpoint);
    EXPECT_EQ(view.ascii_endpoint, c.ascii) << c.endpoint;
    EXPECT_EQ(view.warning, c.warning) << c.endpoint;
  }
}

}  // namespace
}  // namespace torvel::settings
