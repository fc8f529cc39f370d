// What the confirmation of a clean-up endpoint shows beside its address: the host's ASCII form,
// the one the network uses, when it differs from the host as written, and a warning for a host
// that mixes scripts or is not a valid name; the address a host written with escapes or as a
// number connects to; bidirectional control characters escaped.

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

// Hosts that read as one thing and connect to another, shown as the HTTP library connects to
// them; the look-alike and validity checks look at the host after its escapes are decoded.
TEST(EndpointHost, ShowsTheHostTheConnectionReaches) {
  struct Case {
    std::string endpoint;
    std::optional<std::string> shown;
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {"http://%31%32%37.0.0.1:T", "http://127.0.0.1:T", std::nullopt},
      {"http://2130706433:T", "http://127.0.0.1:T", std::nullopt},
      {"http://0x7f.0.0.01:T", "http://127.0.0.1:T", std::nullopt},
      {"http://0177.1:11434/api", "http://127.0.0.1:11434/api", std::nullopt},
      {"http://%30x7F000001", "http://127.0.0.1", std::nullopt},
      {"http://%6c%6F%63alhost:11434", "http://localhost:11434", std::nullopt},
      // Full-width digits are mapped to ASCII ones, and the result is an address.
      {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1:8", "http://127.0.0.1:8", std::nullopt},
      {"http://l%D0%BEcalhost:42963", "http://xn--lcalhost-nbh:42963",
       "Its host name mixes Latin and Cyrillic letters, as look-alike addresses do: check it "
       "letter by letter."},
      // What the network uses is shown with its bidirectional controls escaped.
      {"http://2130706433/\xe2\x80\xae"
       "txt.exe",
       "http://127.0.0.1/<U+202E>txt.exe", std::nullopt},
      {"http://evil\xe2\x80\xae"
       "moc.example",
       std::nullopt, "Its host name \"evil<U+202E>moc.example\" is not a valid domain name."},
      {"http://%FF.example", std::nullopt,
       "Its host name \"\xef\xbf\xbd.example\" is not a valid domain name."},
      // Written as it connects already, or a name that only looks numeric.
      {"http://127.0.0.1:11434", std::nullopt, std::nullopt},
      {"http://08.0.0.1:11434", std::nullopt, std::nullopt},
      {"http://256.0.0.1", std::nullopt, std::nullopt},
      {"http://100%", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const EndpointHostView view = describe_endpoint_host(c.endpoint);
    EXPECT_EQ(view.ascii_endpoint, c.shown) << c.endpoint;
    EXPECT_EQ(view.warning, c.warning) << c.endpoint;
  }
}

TEST(EndpointHost, ReadsNumericHostsAsTheResolverDoes) {
  struct Case {
    std::string host;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0x7f.0.0.01", "127.0.0.1"},
      {"0X7F.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"10.1.513", "10.1.2.1"},
      {"1.16777215", "1.255.255.255"},
      {"4294967295", "255.255.255.255"},
      {"0", "0.0.0.0"},
      {"00000000000000000000000000000000012", "0.0.0.10"},
      // Past the bytes the part may fill.
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1.16777216", std::nullopt},
      {"1.2.65536", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"256.1", std::nullopt},
      // Not numbers as strtoul reads them, or too many parts.
      {"08", std::nullopt},
      {"0x", std::nullopt},
      {"0xg", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"127.0.0.1.", std::nullopt},
      {".1", std::nullopt},
      {"1..1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"", std::nullopt},
      {"localhost", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numeric_ipv4_host(c.host), c.address) << c.host;
  }
}

TEST(EndpointHost, EscapesEveryBidirectionalControl) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"a\xe2\x80\xae"
       "b",
       "a<U+202E>b"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "<U+202A><U+202B><U+202C><U+202D>"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "<U+2066><U+2067><U+2068><U+2069>"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "<U+200E><U+200F><U+061C>"},
      // Other text, including joiners and right-to-left letters, stays as written.
      {"a\xe2\x80\x8d"
       "b \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
       "a\xe2\x80\x8d"
       "b \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_bidi_controls(c.text), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace torvel::settings
