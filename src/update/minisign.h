#pragma once

// minisign public keys and signatures (Ed25519), read and checked with libsodium.
//
// Key file:        "untrusted comment: ..." line, then Base64 of "Ed" + key id (8) + key (32).
// Signature file:  "untrusted comment: ..." line,
//                  Base64 of the algorithm ("ED": the file's BLAKE2b-512 hash is signed; "Ed":
//                  the file itself, the older form) + key id (8) + signature (64),
//                  "trusted comment: <text>" line,
//                  Base64 of the global signature (64) over the signature and the comment's text.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel::update {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

enum class SignatureAlgorithm { Legacy, Prehashed };

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The key file's text (the comment line may be left out).
Result<PublicKey> parse_public_key(std::string_view text);
// The configuration's form: the key file's whole text, Base64-encoded once more.
Result<PublicKey> decode_configured_public_key(std::string_view base64);
// The stand-in a build carries until a release key exists: key id and key all zero.
bool is_placeholder_key(const PublicKey& key);

Result<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it: the little-endian number in upper-case hexadecimal.
std::string key_id_text(const KeyId& id);

// Checks the key id, the signature of the message and the global signature of the trusted
// comment. Each failure has its own sentence.
Result<void> verify_message(const PublicKey& key, const Signature& signature,
                            std::string_view message);
// The same for a file's content; the hashed form reads it in pieces.
Result<void> verify_file(const PublicKey& key, const Signature& signature,
                         const std::filesystem::path& file);

// Whether the trusted comment names `version` as "version:<version>" among its white-space
// separated words, and names no other version.
bool trusted_comment_names_version(std::string_view trusted_comment, std::string_view version);

}  // namespace torvel::update
