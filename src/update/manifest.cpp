/*
 * Reads the JSON text of an update manifest into one entry for one platform. Checks run in order
 * and the first failure returns, so a caller gets either a complete entry or an error. The
 * signature is only required to be text here; its form and validity are not examined.
 */
#include "update/manifest.h"

#include <fmt/format.h>

#include "core/http_client.h"
#include "core/json/value.h"

namespace torvel::update {
namespace {

std::unexpected<Error> invalid(std::string_view detail) {
  return fail(fmt::format("Invalid update manifest: {}", detail), ErrorKind::InvalidInput);
}

// Gives null for a missing member and for one of another type, so one message covers both. The
// pointer leads into the parsed document and must not outlive it; the entry receives copies.
const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

}  // namespace

std::string current_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

Result<ManifestEntry> read_manifest(std::string_view text, std::string_view platform) {
  auto parsed = json::parse(text);
  if (!parsed) return invalid(parsed.error().message);
  if (!parsed->is_object()) return invalid("expected an object.");
  const json::Value& root = *parsed;

  ManifestEntry entry;
  const std::string* version = text_member(root, "version");
  if (version == nullptr) return invalid("`version` is missing or not text.");
  entry.version = *version;
  for (auto [key, slot] :
       {std::pair{"notes", &entry.notes}, std::pair{"pub_date", &entry.pub_date}}) {
    const json::Value* value = root.find(key);
    // An absent or null member leaves the optional empty; any other value that is not text fails
    // the whole manifest.
    if (value == nullptr || value->is_null()) continue;
    if (!value->is_string()) return invalid(fmt::format("`{}` is not text.", key));
    *slot = value->as_string();
  }

  const json::Value* platforms = root.find("platforms");
  if (platforms == nullptr || !platforms->is_object()) {
    return invalid("`platforms` is missing or not an object.");
  }
  // Only the requested platform's entry is examined, so a mistake in another one does not matter
  // here.
  const json::Value* target = platforms->find(platform);
  if (target == nullptr || !target->is_object()) {
    return invalid(fmt::format("no release for {}.", platform));
  }
  const std::string* url = text_member(*target, "url");
  const std::string* signature = text_member(*target, "signature");
  if (url == nullptr) return invalid("`url` is missing or not text.");
  if (signature == nullptr) return invalid("`signature` is missing or not text.");
  if (!is_allowed_update_url(*url)) return invalid("the download address must use https.");
  const json::Value* length = target->find("length");
  if (length == nullptr || length->is_null()) return invalid("`length` is missing.");
  // The type is tested first, so as_u64 is reached only for an unsigned number. A quoted length
  // fails here, as does 0.
  if (length->type() != json::Type::Unsigned || length->as_u64() == 0) {
    return invalid("`length` must be a positive whole number of bytes.");
  }
  // The limit itself is allowed: 1073741824 passes and 1073741825 is refused.
  if (length->as_u64() > kMaxUpdateBytes) {
    return invalid(fmt::format("`length` {} is larger than an update may be.", length->as_u64()));
  }
  entry.url = *url;
  entry.length = length->as_u64();
  entry.signature = *signature;
  return entry;
}

bool is_allowed_update_url(std::string_view url) {
  // Read as libcurl reads it: "http://localhost:@example.com/" names example.com, not this machine.
  const auto parts = parse_url(url);
  // Credentials are refused before the scheme is looked at, so neither https nor a loopback host
  // makes up for them.
  if (!parts || parts->has_credentials) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && is_loopback_host(parts->host);
}

}  // namespace torvel::update
