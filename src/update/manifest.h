#pragma once

// The update feed's manifest ("latest.json"): the offered version and, per platform, where its
// program file lies, its exact length and its minisign signature. The README shows the form.
//
//   {
//     "version": "0.1.19",
//     "notes": "What changed.",                 (optional)
//     "pub_date": "2026-12-01T12:00:00Z",       (optional)
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://.../torvel_voice-0.1.19-linux-x86_64",
//         "length": 48213504,
//         "signature": "untrusted comment: ...\n...\ntrusted comment: version:0.1.19 ...\n...\n"
//       }
//     }
//   }

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel::update {

// The largest program file an update may bring.
inline constexpr std::uint64_t kMaxUpdateBytes = 1024ULL * 1024 * 1024;

struct ManifestEntry {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::uint64_t length = 0;
  std::string signature;  // the signature file's text
};

// The platform key of this build ("linux-x86_64", "linux-aarch64", ...).
std::string current_platform();

// Reads the manifest and picks the entry of `platform`. Every failure starts with
// "Invalid update manifest: ".
Result<ManifestEntry> read_manifest(std::string_view text, std::string_view platform);

// Update addresses are https; plain http only to this machine (the tests' feeds). Neither may
// carry a user name or password.
bool is_allowed_update_url(std::string_view url);

}  // namespace torvel::update
