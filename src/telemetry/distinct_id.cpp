/*
 * Keeps a random identifier on disk and derives the distinct id from it. analytics_distinct_id
 * finds the data folder, installation_id reads the identifier or creates it on first use, and
 * distinct_id_for hashes the result. Creation ends with a second read of the file, so callers that
 * race agree on whichever identifier was linked first. Deleting the file therefore gives the
 * installation a new distinct id.
 */
#include "telemetry/distinct_id.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/file_io.h"
#include "settings/data_paths.h"

namespace torvel::telemetry {
namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first, so 0xA7 becomes "a7" and 16 bytes become 32 digits.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

Error write_error(const std::filesystem::path& path, int error_number) {
  return Error{fmt::format("Unable to write {}: {}", settings::path_to_string(path),
                           os_error_text(error_number)),
               ErrorKind::Io};
}

// Writes a new identifier beside `path` and links it into place; an identifier that another
// caller put there first is kept.
Result<void> create_if_absent(const std::filesystem::path& path) {
  std::array<unsigned char, 16> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return fail("Unable to create an installation identifier: no random source.", ErrorKind::Io);
  }
  const std::string identifier = hex(random.data(), random.size());
  // The temporary file sits in the target's own folder because a hard link cannot cross file
  // systems; the linked name is the same inode and keeps its mode.
  auto temporary =
      write_unique_file(path.parent_path() / ".installation-id.tmp-", identifier, 0600);
  if (!temporary) {
    return fail(fmt::format("Unable to write {}: {}", settings::path_to_string(path),
                            temporary.error().message),
                ErrorKind::Io);
  }
  // link() never replaces: whoever links first has created the identifier.
  const bool linked = ::link(temporary->c_str(), path.c_str()) == 0;
  // Saved before unlink, which may overwrite errno.
  const int link_error = errno;
  ::unlink(temporary->c_str());
  // EEXIST counts as success: another caller's identifier is in place and this one is discarded.
  if (!linked && link_error != EEXIST) return fail(write_error(path, link_error));
  if (linked) sync_directory(path.parent_path());
  return {};
}

}  // namespace

std::string distinct_id_for(std::string_view installation_id) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  // The salt goes in first and the identifier is hashed byte for byte, so changing the salt, or
  // even adding a newline to the file, changes the distinct id.
  EVP_DigestUpdate(context, kDistinctIdSalt.data(), kDistinctIdSalt.size());
  EVP_DigestUpdate(context, installation_id.data(), installation_id.size());
  EVP_DigestFinal_ex(context, digest.data(), &length);
  EVP_MD_CTX_free(context);
  return hex(digest.data(), length);
}

Result<std::string> installation_id(const std::filesystem::path& data_root) {
  const auto path = data_root / kInstallationIdFileName;
  auto existing = read_file(path);
  if (existing) return *existing;
  // Only a missing file leads to creation; after another read error an identifier may well exist,
  // so the error is returned instead.
  if (existing.error().kind != ErrorKind::NotFound) return fail(existing.error());
  if (auto folder = create_folders(data_root); !folder) {
    return fail(fmt::format("Unable to write {}: {}", settings::path_to_string(data_root),
                            folder.error().message),
                ErrorKind::Io);
  }
  if (auto created = create_if_absent(path); !created) return fail(created.error());
  return read_file(path);
}

Result<std::string> analytics_distinct_id() {
  auto paths = settings::resolve_data_paths();
  if (!paths) return fail(paths.error());
  auto identifier = installation_id(settings::data_root(*paths));
  if (!identifier) return fail(identifier.error());
  return distinct_id_for(*identifier);
}

}  // namespace torvel::telemetry
