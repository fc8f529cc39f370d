#pragma once

// Proof that a model file on disk is the approved file: a small JSON record beside it, written
// after its SHA-256 digest matched, plus a process-wide cache of the last outcome. The record
// binds the file's length and modification time, so a file replaced by another one of the same
// length is hashed again.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "detorvel/catalog.h"

namespace torvel::detorvel {

struct VerificationRecord {
  std::string model_id;
  std::string expected_sha256;
  std::uint64_t file_len = 0;
  std::int64_t file_modified_ns = 0;  // the file's modification time, nanoseconds
  bool verified = false;
};

// The model file's path with its extension replaced by "verified.json".
std::filesystem::path verification_record_path(const std::filesystem::path& model_path);

// The record as written: pretty JSON, two-space indent, no line break after "}".
std::string verification_record_json(const VerificationRecord& record);
Result<VerificationRecord> parse_verification_record(std::string_view text);

// True when a valid record (or the cached outcome) matches the file as it is now.
bool is_model_verified(const std::filesystem::path& model_path, const LlmCatalogEntry& entry);

// Stores an outcome in the cache; true writes the record, false removes it. A file whose
// metadata cannot be read changes nothing. Failures are silent.
void record_model_verification(const std::filesystem::path& model_path,
                               const LlmCatalogEntry& entry, bool verified);

void remove_verification_record(const std::filesystem::path& model_path);

// The file's SHA-256 as 64 lower-case hexadecimal digits, read 1 MiB at a time.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Same length and equal ignoring ASCII case.
bool digest_matches(std::string_view digest, std::string_view expected);

}  // namespace torvel::detorvel
