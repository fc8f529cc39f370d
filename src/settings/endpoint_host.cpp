#include "settings/endpoint_host.h"

#include <fmt/format.h>
#include <unicode/uidna.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/text.h"

namespace torvel::settings {
namespace {

// Where the host stands in the endpoint: after "scheme://" and any "user@", before the port,
// path, query or fragment. An IPv6 literal ("[::1]") counts as no name.
struct HostSpan {
  std::size_t begin = 0;
  std::size_t size = 0;
};

std::optional<HostSpan> host_span(std::string_view endpoint) {
  std::size_t begin = 0;
  if (const std::size_t scheme_end = endpoint.find("://"); scheme_end != std::string_view::npos) {
    begin = scheme_end + 3;
  }
  std::size_t end = std::min(endpoint.find_first_of("/?#", begin), endpoint.size());
  if (const std::size_t at = endpoint.substr(begin, end - begin).rfind('@');
      at != std::string_view::npos) {
    begin += at + 1;
  }
  if (begin < end && endpoint[begin] == '[') return std::nullopt;
  end = std::min(endpoint.find(':', begin), end);
  if (end <= begin) return std::nullopt;
  return HostSpan{begin, end - begin};
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
struct SpoofCloser {
  void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

// The host's ASCII form under UTS #46; nothing for a name that is not valid.
std::optional<std::string> ascii_host(std::string_view host) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, IdnaCloser> idna(uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status));
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status) || info.errors != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The scripts of the host's letters in the order they first appear (digits, "-" and "." belong to
// none).
std::vector<std::string> scripts_of(std::string_view host) {
  std::vector<UScriptCode> codes;
  for (std::size_t pos = 0; pos < host.size();) {
    const DecodedCodePoint decoded = decode_utf8(host, pos);
    pos += decoded.length;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode code = uscript_getScript(static_cast<UChar32>(decoded.code_point), &status);
    if (U_FAILURE(status) || code == USCRIPT_COMMON || code == USCRIPT_INHERITED) continue;
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  std::vector<std::string> names;
  for (const UScriptCode code : codes)
    names.emplace_back(uscript_getName(code));
  return names;
}

// Whether the host mixes scripts beyond what one writing system uses (Latin with Han and Kana
// passes, Latin with Cyrillic does not).
bool mixes_scripts(std::string_view host) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<USpoofChecker, SpoofCloser> checker(uspoof_open(&status));
  if (U_FAILURE(status)) return scripts_of(host).size() > 1;
  uspoof_setChecks(checker.get(), USPOOF_RESTRICTION_LEVEL, &status);
  uspoof_setRestrictionLevel(checker.get(), USPOOF_HIGHLY_RESTRICTIVE);
  const int32_t result = uspoof_checkUTF8(checker.get(), host.data(),
                                          static_cast<int32_t>(host.size()), nullptr, &status);
  if (U_FAILURE(status)) return scripts_of(host).size() > 1;
  return (result & USPOOF_RESTRICTION_LEVEL) != 0 && scripts_of(host).size() > 1;
}

std::string joined_names(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The host with each "%HH" escape decoded, as the HTTP library decodes a host before it resolves
// it; a "%" not followed by two hexadecimal digits stays.
std::string percent_decoded(std::string_view host) {
  std::string out;
  out.reserve(host.size());
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '%' && i + 2 < host.size()) {
      const int high = hex_value(host[i + 1]);
      const int low = hex_value(host[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += host[i];
  }
  return out;
}

bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// One part of a numeric address as strtoul with base 0 reads it: "0x" and hexadecimal digits, "0"
// and octal digits, or decimal digits. Advances `pos` past the digits; nothing when the part does
// not start with a digit or passes 32 bits.
std::optional<std::uint64_t> numeric_part(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return std::nullopt;
  int base = 10;
  if (text[pos] == '0') {
    base = 8;
    if (pos + 2 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X') &&
        hex_value(text[pos + 2]) >= 0) {
      base = 16;
      pos += 2;
    }
  }
  std::uint64_t value = 0;
  while (pos < text.size()) {
    const int digit = hex_value(text[pos]);
    if (digit < 0 || digit >= base) break;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0xffffffffULL) return std::nullopt;
    ++pos;
  }
  return value;
}

// The host as the HTTP library hands it to the resolver, and as the resolver reads it: escapes
// decoded, a name in its ASCII form, a numeric address in dotted decimal. Nothing when the
// decoded host is not a valid name.
std::optional<std::string> connected_host(std::string_view written) {
  const std::string decoded = percent_decoded(written);
  std::string host;
  if (is_ascii(decoded)) {
    host = ascii_lower(decoded);
  } else {
    if (!is_valid_utf8(decoded)) return std::nullopt;
    auto ascii = ascii_host(decoded);
    if (!ascii) return std::nullopt;
    host = std::move(*ascii);
  }
  if (auto numeric = numeric_ipv4_host(host)) return numeric;
  return host;
}

}  // namespace

std::string escape_bidi_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint decoded = decode_utf8(text, pos);
    if (decoded.valid && is_bidi_control(decoded.code_point)) {
      out += fmt::format("<U+{:04X}>", static_cast<std::uint32_t>(decoded.code_point));
    } else {
      out.append(text.substr(pos, decoded.length));
    }
    pos += decoded.length;
  }
  return out;
}

std::optional<std::string> numeric_ipv4_host(std::string_view host) {
  std::uint64_t parts[4] = {};
  std::size_t count = 0;
  std::size_t pos = 0;
  for (;;) {
    const auto part = numeric_part(host, pos);
    if (!part || count == 4) return std::nullopt;
    parts[count++] = *part;
    if (pos == host.size()) break;
    if (host[pos] != '.') return std::nullopt;
    ++pos;
  }
  // Every part but the last is one byte; the last fills the bytes left.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (parts[i] > 0xff) return std::nullopt;
  }
  const std::uint64_t last = parts[count - 1];
  const unsigned free_bits = 8 * static_cast<unsigned>(5 - count);
  if (last >> free_bits != 0) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    address |= parts[i] << (8 * (3 - i));
  }
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xff, (address >> 16) & 0xff,
                     (address >> 8) & 0xff, address & 0xff);
}

EndpointHostView describe_endpoint_host(std::string_view endpoint) {
  EndpointHostView view;
  const auto span = host_span(endpoint);
  if (!span) return view;
  const std::string_view host = endpoint.substr(span->begin, span->size);
  const std::string decoded = percent_decoded(host);
  const auto connected = connected_host(host);
  if (!connected) {
    view.warning = fmt::format("Its host name \"{}\" is not a valid domain name.",
                               escape_bidi_controls(utf8_lossy(decoded)));
    return view;
  }
  if (*connected != ascii_lower(host)) {
    view.ascii_endpoint =
        escape_bidi_controls(std::string(endpoint.substr(0, span->begin)) + *connected +
                             std::string(endpoint.substr(span->begin + span->size)));
  }
  if (!is_ascii(decoded) && mixes_scripts(decoded)) {
    view.warning = fmt::format(
        "Its host name mixes {} letters, as look-alike addresses do: check it letter by letter.",
        joined_names(scripts_of(decoded)));
  }
  return view;
}

}  // namespace torvel::settings
