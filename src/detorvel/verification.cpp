/*
 * Decides whether a model file still counts as checked without hashing it again. An outcome is
 * held in a process-wide cache and, when positive, in a JSON record beside the model; both are
 * tied to the catalogue entry's id and digest and to the file's length and modification time. A
 * query reads the file's present metadata, tries the cache, then the record, and a matching record
 * fills the cache. Hashing stays apart from the query: a caller computes the digest, compares it
 * and reports the outcome, which updates both stores.
 */
#include "detorvel/verification.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/file_io.h"
#include "core/guarded.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/system_error.h"
#include "core/text.h"

namespace torvel::json {
template <>
struct Table<torvel::detorvel::VerificationRecord> {
  using R = torvel::detorvel::VerificationRecord;
  // These keys are the on-disk format: records already written stop fitting the table if one is
  // renamed, and is_model_verified then treats them as damaged.
  static constexpr auto table = record<R>(
      "struct VerificationRecord", required("modelId", &R::model_id),
      required("expectedSha256", &R::expected_sha256), required("fileLen", &R::file_len),
      required("fileModifiedNs", &R::file_modified_ns), required("verified", &R::verified));
};
}  // namespace torvel::json

namespace torvel::detorvel {
namespace {

struct FileStamp {
  std::uint64_t length = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Uses the error-code overloads, so a missing or unreadable file gives nothing instead of an
// exception. The time counts from the file clock's own epoch, which need not be the Unix one, so
// compare it just with values made here.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return std::nullopt;
  const auto length = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  const auto modified = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  return FileStamp{.length = length,
                   .modified_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      modified.time_since_epoch())
                                      .count()};
}

// There is a single slot: an outcome for a second model replaces the first one's, whose next query
// goes back to its record on disk.
struct CachedOutcome {
  std::string path_text;
  std::string model_id;
  std::string sha256;
  FileStamp stamp;
  bool verified = false;
};

Guarded<std::optional<CachedOutcome>>& verification_cache() {
  static Guarded<std::optional<CachedOutcome>> cache("De-Torvel verification cache");
  return cache;
}

void store_in_cache(const std::filesystem::path& path, const LlmCatalogEntry& entry,
                    FileStamp stamp, bool verified) {
  auto cache = verification_cache().lock();
  if (!cache) return;
  **cache = CachedOutcome{path.string(), entry.id, entry.sha256, stamp, verified};
}

}  // namespace

// Only the last extension is replaced: "m.q4.gguf" gives "m.q4.verified.json".
std::filesystem::path verification_record_path(const std::filesystem::path& model_path) {
  std::filesystem::path record = model_path;
  record.replace_extension("verified.json");
  return record;
}

std::string verification_record_json(const VerificationRecord& record) {
  return json::to_json(record, json::Style::Pretty);
}

Result<VerificationRecord> parse_verification_record(std::string_view text) {
  return json::read_json<VerificationRecord>(text);
}

bool digest_matches(std::string_view digest, std::string_view expected) {
  return equals_ignore_ascii_case(digest, expected);
}

bool is_model_verified(const std::filesystem::path& model_path, const LlmCatalogEntry& entry) {
  const auto stamp = file_stamp(model_path);
  if (!stamp) return false;
  {
    // The inner block ends this lock before the disk is read and before store_in_cache takes the
    // same lock again.
    auto cache = verification_cache().lock();
    if (cache && **cache) {
      const CachedOutcome& cached = ***cache;
      if (equals_ignore_ascii_case(cached.path_text, model_path.string()) &&
          cached.model_id == entry.id && cached.sha256 == entry.sha256 && cached.stamp == *stamp) {
        // A cached false answers too, so a file that failed its check stays unverified without a
        // disk read until its stamp or the entry changes.
        return cached.verified;
      }
    }
  }
  const auto record_path = verification_record_path(model_path);
  const auto text = read_file(record_path);
  // No record is the ordinary state of a file not yet checked, so nothing is logged.
  if (!text) return false;
  auto record = parse_verification_record(*text);
  if (!record) {
    // Out of the way, so the model is verified afresh and the next record can be written.
    auto kept = set_aside_damaged_file(record_path);
    log_diagnostic_info(fmt::format(
        "model verification record damaged path={} kept_as={} error={}", record_path.string(),
        kept ? kept->string() : "(not moved: " + kept.error().message + ")",
        record.error().message));
    return false;
  }
  // A record that parses but no longer fits, for example after the model file was replaced, stays
  // in place; the next reported outcome overwrites or removes it.
  const bool valid = record->verified && record->model_id == entry.id &&
                     digest_matches(record->expected_sha256, entry.sha256) &&
                     record->file_len == stamp->length &&
                     record->file_modified_ns == stamp->modified_ns;
  if (!valid) return false;
  store_in_cache(model_path, entry, *stamp, true);
  return true;
}

void record_model_verification(const std::filesystem::path& model_path,
                               const LlmCatalogEntry& entry, bool verified) {
  const auto stamp = file_stamp(model_path);
  if (!stamp) return;
  // The cache comes first and the result of the record write is ignored, so a positive outcome
  // holds for this process even when the disk write fails; after a restart the file would then
  // need hashing again.
  store_in_cache(model_path, entry, *stamp, verified);
  if (!verified) {
    remove_verification_record(model_path);
    return;
  }
  const VerificationRecord record{.model_id = entry.id,
                                  .expected_sha256 = entry.sha256,
                                  .file_len = stamp->length,
                                  .file_modified_ns = stamp->modified_ns,
                                  .verified = true};
  (void)write_file_atomically(verification_record_path(model_path),
                              verification_record_json(record));
}

void remove_verification_record(const std::filesystem::path& model_path) {
  std::error_code error;
  std::filesystem::remove(verification_record_path(model_path), error);
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return fail(system_error_text(errno), ErrorKind::Io);
  Sha256 digest;
  std::vector<char> buffer(1048576, 0);
  for (;;) {
    // A short read means the end or an error, and ferror tells which. A file of 2,500,000 bytes
    // arrives as 1,048,576, 1,048,576 and 402,848; one of exactly 1 MiB needs a second read, which
    // returns 0.
    const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (read > 0) digest.update(std::string_view(buffer.data(), read));
    if (read < buffer.size()) {
      if (std::ferror(file.get())) return fail(system_error_text(errno), ErrorKind::Io);
      break;
    }
  }
  return digest.hex_digest();
}

}  // namespace torvel::detorvel
