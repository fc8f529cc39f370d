/*
 * Parses version text strictly and orders two parsed versions. parse_version cuts the text from
 * the right, first build metadata, then pre-release, and reads what remains as three numbers; a
 * bad part anywhere rejects the whole text. compare_versions leans on that strictness: it compares
 * numeric pre-release parts as digit strings, which works only without leading zeros.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace torvel::update {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits without a leading zero (except "0" itself) that fit 64 bits.
bool read_number(std::string_view text, std::uint64_t& out) {
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return false;
  // from_chars reports a value beyond 64 bits as an error, so 18446744073709551616 is rejected and
  // does not wrap.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and the callers can reject the empty one.
// The views point into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  auto invalid = [&] {
    return fail(fmt::format("Invalid version \"{}\".", text), ErrorKind::InvalidInput);
  };
  Version version;
  version.text = std::string(text);
  std::string_view rest = text;
  // The plus is handled first because build metadata may hold hyphens: "1.0.0+a-b" has no
  // pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    for (std::string_view part : split(build, '.')) {
      if (!is_identifier(part)) return invalid();
    }
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first hyphen separates; "1.0.0-a-b" has the single identifier "a-b".
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split(rest.substr(dash + 1), '.')) {
      // "rc.1" passes and "rc.01" does not, while the build part above may be "01".
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part.front() == '0')) {
        return invalid();
      }
      version.prerelease.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !read_number(core[0], version.major) ||
      !read_number(core[1], version.minor) || !read_number(core[2], version.patch)) {
    return invalid();
  }
  return version;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release ranks above any of its pre-releases.
  if (a.prerelease.empty() && b.prerelease.empty()) return std::strong_ordering::equal;
  if (a.prerelease.empty()) return std::strong_ordering::greater;
  if (b.prerelease.empty()) return std::strong_ordering::less;
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool x_number = is_digits(x);
    const bool y_number = is_digits(y);
    // Nothing is converted, so numbers too long for 64 bits compare as well: 9 comes before 10 by
    // length, 10 before 11 by text.
    if (x_number && y_number) {
      // Same digits, no leading zeros: the longer number is the larger.
      if (auto order = x.size() <=> y.size(); order != 0) return order;
      if (auto order = x <=> y; order != 0) return order;
    } else if (x_number != y_number) {
      // A numeric identifier ranks below a non-numeric one: 1.0.0-1 comes before 1.0.0-alpha.
      return x_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto order = x <=> y; order != 0) {
      return order;
    }
  }
  // With all shared identifiers equal, the longer list ranks higher: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace torvel::update
