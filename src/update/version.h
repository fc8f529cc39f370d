#pragma once

// Release versions: MAJOR.MINOR.PATCH, optionally "-" and dot-separated pre-release identifiers
// and "+" and build metadata, read strictly (no leading "v", no leading zeros, no blanks).
// Ordering follows semantic-version precedence: build metadata does not count, and a pre-release
// comes before its release.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace torvel::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;
  std::string build;
  std::string text;  // as written
};

// Fails with "Invalid version \"<text>\"." (kind InvalidInput).
Result<Version> parse_version(std::string_view text);

std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace torvel::update
