#pragma once

// The installation's anonymous identity: a random identifier kept in the data folder, salted and
// hashed with SHA-256. Only the digest ever leaves the machine.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel::telemetry {

inline constexpr std::string_view kDistinctIdSalt = "zemrik-tallyid-r3:";
inline constexpr std::string_view kInstallationIdFileName = "installation-id";

// SHA-256 over the salt followed by the identifier's bytes, as 64 lower-case hexadecimal digits.
std::string distinct_id_for(std::string_view installation_id);

// The identifier in "<data root>/installation-id": 32 random lower-case hexadecimal digits,
// created on first use. The file appears whole or not at all, and the first writer wins: callers
// racing to create it all read back the same identifier.
Result<std::string> installation_id(const std::filesystem::path& data_root);

// The distinct id of this installation (the data folder from the data paths); the identifier
// source's error text unchanged when it cannot be had.
Result<std::string> analytics_distinct_id();

}  // namespace torvel::telemetry
