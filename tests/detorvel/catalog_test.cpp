// The local model catalogue and the verification record beside a model file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/sha256.h"
#include "detorvel/catalog.h"
#include "detorvel/verification.h"
#include "fixtures/temp_data_folder.h"
#include "settings/normalize.h"

namespace torvel::detorvel {
namespace {

// A model picked on the page must be the model saved: the settings rule keeps every catalogue id.
TEST(Catalog, EveryEntrySurvivesTheSettingsNormaliser) {
  // If the normaliser changed or replaced an id, the user's choice would be swapped without notice
  // when the settings are saved.
  for (const auto& entry : local_llm_catalog()) {
    EXPECT_EQ(settings::normalize_local_model_id(entry.id), entry.id);
  }
}

// The values are spelled out so that an accidental edit to an id, address, size or digest shows up
// here. The order matters as well, because the first entry is the one that find_local_llm_model
// falls back to.
TEST(Catalog, EntriesInOrder) {
  const auto entries = local_llm_catalog();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, "gemma-3-4b-it-q4-k-m");
  EXPECT_EQ(entries[0].download_url,
            "https://huggingface.co/bartowski/google_gemma-3-4b-it-GGUF/resolve/main/"
            "google_gemma-3-4b-it-Q4_K_M.gguf?download=true");
  EXPECT_EQ(entries[0].expected_size_bytes, 2489758112ULL);
  EXPECT_EQ(entries[1].id, "llama-3.2-3b-instruct-q4-k-m");
  EXPECT_EQ(entries[1].description,
            "Alternative local De-Torvel model. bartowski GGUF Llama 3.2 3B Instruct quantized "
            "with llama.cpp tooling for laptop-friendly cleanup.");
  EXPECT_EQ(entries[1].sha256, "6c1a2b41161032677be168d354123594c0e6e67d2b9227c84f296ad037c728ff");
  EXPECT_EQ(entries[2].id, "qwen3-4b-instruct-2507-q4-k-m");
  EXPECT_EQ(entries[2].download_url,
            "https://huggingface.co/unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/main/"
            "Qwen3-4B-Instruct-2507-Q4_K_M.gguf?download=true");
  EXPECT_EQ(entries[2].expected_size_bytes, 2497281120ULL);
  for (const auto& entry : entries) {
    // A SHA-256 digest is 32 bytes, so 64 hex digits.
    EXPECT_EQ(entry.sha256.size(), 64u);
    EXPECT_EQ(entry.quantization, "Q4_K_M");
  }
}

// The lookups treat an unknown id differently: find_local_llm_model answers with the first entry,
// lookup_local_llm_model with nothing. Both ignore case but do not trim, so an id with spaces
// around it is unknown.
TEST(Catalog, Lookups) {
  struct LookupCase {
    std::string id;
    std::string shown;                 // find_local_llm_model
    std::optional<std::string> known;  // lookup_local_llm_model
  };
  const std::vector<LookupCase> cases = {
      {"gemma-3-4b-it-q4-k-m", "gemma-3-4b-it-q4-k-m", "gemma-3-4b-it-q4-k-m"},
      {"LLAMA-3.2-3B-INSTRUCT-Q4-K-M", "llama-3.2-3b-instruct-q4-k-m",
       "llama-3.2-3b-instruct-q4-k-m"},
      {"qwen3-4b-instruct-2507-q4-k-m", "qwen3-4b-instruct-2507-q4-k-m",
       "qwen3-4b-instruct-2507-q4-k-m"},
      {" llama-3.2-3b-instruct-q4-k-m ", "gemma-3-4b-it-q4-k-m", std::nullopt},
      {"mistral-7b", "gemma-3-4b-it-q4-k-m", std::nullopt},
      {"", "gemma-3-4b-it-q4-k-m", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_local_llm_model(c.id).id, c.shown) << c.id;
    auto known = lookup_local_llm_model(c.id);
    // Reduces the entry that was found to its id, so that a hit and a miss can be compared with
    // the same optional column.
    EXPECT_EQ(known ? std::optional(known->id) : std::nullopt, c.known) << c.id;
  }
  // The strict form returns an error that names the valid ids in catalogue order, so adding or
  // reordering entries changes this text.
  auto unknown = require_local_llm_model("mistral-7b");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            "Unknown local De-Torvel model 'mistral-7b'. Choose one of: gemma-3-4b-it-q4-k-m, "
            "llama-3.2-3b-instruct-q4-k-m, qwen3-4b-instruct-2507-q4-k-m.");
}

TEST(VerificationRecord, PathAndBytes) {
  // Only the last extension is replaced; the dots within "3.2" must stay, or models with similar
  // names could end up sharing one record.
  EXPECT_EQ(verification_record_path("/data/llm/Llama-3.2-3B-Instruct-Q4_K_M.gguf"),
            std::filesystem::path("/data/llm/Llama-3.2-3B-Instruct-Q4_K_M.verified.json"));
  const VerificationRecord record{.model_id = "gemma-3-4b-it-q4-k-m",
                                  .expected_sha256 = "ab12",
                                  .file_len = 2489758112ULL,
                                  .file_modified_ns = 1700000000123456789LL,
                                  .verified = true};
  // Pins the exact bytes: key order, indentation of two spaces and no newline at the end.
  EXPECT_EQ(verification_record_json(record),
            "{\n  \"modelId\": \"gemma-3-4b-it-q4-k-m\",\n  \"expectedSha256\": \"ab12\",\n"
            "  \"fileLen\": 2489758112,\n  \"fileModifiedNs\": 1700000000123456789,\n"
            "  \"verified\": true\n}");
  auto parsed = parse_verification_record(verification_record_json(record));
  ASSERT_TRUE(parsed) << parsed.error().message;
  // A nanosecond stamp of this size has more digits than a double can hold exactly, so it must be
  // read as an integer to survive the round trip.
  EXPECT_EQ(parsed->file_modified_ns, record.file_modified_ns);
  // The modification time is missing, and without it a replaced file could not be noticed, so the
  // record is refused.
  EXPECT_FALSE(parse_verification_record(
      R"({"modelId":"x","expectedSha256":"y","fileLen":1,"verified":true})"));
  // Text after the closing brace makes the whole record invalid.
  EXPECT_FALSE(parse_verification_record(verification_record_json(record) + " x"));
}

class VerificationTest : public ::testing::Test {
 protected:
  // Declared first because the model path below is built from it, and members are initialised in
  // the order of their declaration.
  testing::TempDataFolder folder;
  // A copy of the second catalogue entry, whose id and digest the records in these tests have to
  // match.
  LlmCatalogEntry entry = local_llm_catalog()[1];
  std::filesystem::path model = folder.file("llm/Llama-3.2-3B-Instruct-Q4_K_M.gguf");

  void SetUp() override {
    folder.write("llm/Llama-3.2-3B-Instruct-Q4_K_M.gguf", std::string(2048, 'a'));
  }
  void write_record(const std::string& model_id, const std::string& sha, std::uint64_t len,
                    bool verified, std::optional<std::int64_t> modified = std::nullopt) {
    const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::filesystem::last_write_time(model).time_since_epoch())
                           .count();
    folder.write(
        "llm/Llama-3.2-3B-Instruct-Q4_K_M.verified.json",
        verification_record_json({model_id, sha, len, modified.value_or(stamp), verified}));
  }
};

// Starts from a record that matches in full and changes one field per row. The digest may differ
// in case, but the id must match exactly, the length must be that of the file and the verified
// flag must be set.
TEST_F(VerificationTest, RecordRules) {
  struct RecordCase {
    std::string name;
    std::string model_id;
    std::string sha;
    // Added to the real length of 2048, so 1 records 2049 bytes for a file that has 2048.
    std::int64_t len_delta;
    bool verified;
    bool expected;
  };
  std::string upper_sha = entry.sha256;
  for (char& c : upper_sha)
    c = static_cast<char>(std::toupper(c));
  const std::vector<RecordCase> cases = {
      {"matching", entry.id, entry.sha256, 0, true, true},
      {"upper_case_digest", entry.id, upper_sha, 0, true, true},
      {"id_differs_in_case", "LLAMA-3.2-3b-instruct-q4-k-m", entry.sha256, 0, true, false},
      {"length_one_off", entry.id, entry.sha256, 1, true, false},
      {"not_verified", entry.id, entry.sha256, 0, false, false},
      {"other_digest", entry.id, std::string(64, '0'), 0, true, false},
  };
  for (const auto& c : cases) {
    // Each case uses a fresh file name so the process-wide cache does not answer.
    const std::string stem = "llm/case_" + c.name;
    folder.write(stem + ".gguf", std::string(2048, 'a'));
    const auto path = folder.file(stem + ".gguf");
    // Reads the stamp from the file just written, so the time agrees in each row and only the
    // changed field decides the result.
    const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::filesystem::last_write_time(path).time_since_epoch())
                           .count();
    folder.write(
        stem + ".verified.json",
        verification_record_json({c.model_id, c.sha, static_cast<std::uint64_t>(2048 + c.len_delta),
                                  stamp, c.verified}));
    EXPECT_EQ(is_model_verified(path, entry), c.expected) << c.name;
  }
}

TEST_F(VerificationTest, ReplacedFileOfSameLengthIsNoLongerVerified) {
  record_model_verification(model, entry, true);
  EXPECT_TRUE(std::filesystem::exists(verification_record_path(model)));
  // Asking once before the change matters: an answer remembered from this call must not hide the
  // change made below.
  EXPECT_TRUE(is_model_verified(model, entry));
  // Another file of the same length, written later.
  std::filesystem::last_write_time(
      model, std::filesystem::last_write_time(model) - std::chrono::seconds(30));
  // The length is still 2048 and the record is untouched; the stamp, moved by 30 seconds, is the
  // only thing that gives the replacement away.
  EXPECT_FALSE(is_model_verified(model, entry));
}

// A failed check has to undo an earlier success completely: the record on disk goes, and so does
// any answer kept in memory.
TEST_F(VerificationTest, FailedCheckRemovesTheRecord) {
  record_model_verification(model, entry, true);
  record_model_verification(model, entry, false);
  EXPECT_FALSE(std::filesystem::exists(verification_record_path(model)));
  EXPECT_FALSE(is_model_verified(model, entry));
}

TEST_F(VerificationTest, MissingFileChangesNothing) {
  const auto missing = folder.file("llm/missing.gguf");
  // Even a positive result writes nothing when there is no file to take a length and time from.
  record_model_verification(missing, entry, true);
  EXPECT_FALSE(std::filesystem::exists(verification_record_path(missing)));
  const auto snapshot = build_llm_model_snapshot(folder.path(), local_llm_catalog()[2]);
  EXPECT_FALSE(snapshot.installed);
  EXPECT_FALSE(snapshot.verified);
  // The size comes from the catalogue entry, so it is known before anything has been downloaded.
  EXPECT_EQ(snapshot.expected_size_bytes, 2497281120LL);
}

TEST_F(VerificationTest, HashesTheFile) {
  folder.write("abc.bin", "abc");
  auto digest = sha256_file(folder.file("abc.bin"));
  ASSERT_TRUE(digest);
  // The published SHA-256 test value for "abc", which ties the result to the standard and not just
  // to this implementation.
  EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A file that can't be opened is an error, not the digest of empty input.
  EXPECT_FALSE(sha256_file(folder.file("none.bin")));
}

// Files read in several pieces hash like the whole bytes at once.
TEST_F(VerificationTest, HashesAcrossReadBoundaries) {
  constexpr std::size_t kMiB = 1048576;
  // Covers an empty file and sizes one byte either side of 1 MiB, where a reader working in pieces
  // can lose or repeat a byte. The last size spans several MiB and ends in a short rest of 7
  // bytes.
  for (const std::size_t size : {std::size_t{0}, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 7}) {
    std::string bytes(size, '\0');
    // The pattern repeats every 251 bytes, a prime that does not divide 1 MiB, so pieces that were
    // swapped or read twice would change the digest. A constant fill would hide a swap.
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>((i * 131) % 251);
    folder.write("piece.bin", bytes);
    // Hashes the same bytes in a single update, as the reference for the file reader.
    Sha256 whole;
    whole.update(bytes);
    auto digest = sha256_file(folder.file("piece.bin"));
    ASSERT_TRUE(digest) << size;
    EXPECT_EQ(*digest, whole.hex_digest()) << size;
  }
}

}  // namespace
}  // namespace torvel::detorvel
