#include "settings/endpoint_host.h"

#include <fmt/format.h>
#include <unicode/uidna.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <algorithm>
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

}  // namespace

EndpointHostView describe_endpoint_host(std::string_view endpoint) {
  EndpointHostView view;
  const auto span = host_span(endpoint);
  if (!span) return view;
  const std::string_view host = endpoint.substr(span->begin, span->size);
  if (is_ascii(host)) return view;
  const auto ascii = ascii_host(host);
  if (!ascii) {
    view.warning = fmt::format("Its host name \"{}\" is not a valid domain name.", host);
    return view;
  }
  if (*ascii != ascii_lower(host)) {
    view.ascii_endpoint = std::string(endpoint.substr(0, span->begin)) + *ascii +
                          std::string(endpoint.substr(span->begin + span->size));
  }
  if (mixes_scripts(host)) {
    view.warning = fmt::format(
        "Its host name mixes {} letters, as look-alike addresses do: check it letter by letter.",
        joined_names(scripts_of(host)));
  }
  return view;
}

}  // namespace torvel::settings
