#pragma once

// Throwaway minisign keys for one test run, made with libsodium: a key pair with a random key id,
// its key file in both text forms, and signatures in both of minisign's algorithms. Nothing here
// is ever written to the repository.

#include <array>
#include <string>
#include <string_view>

#include "update/minisign.h"

namespace torvel::update::testing {

struct TestKey {
  PublicKey public_key;
  std::array<unsigned char, 64> secret{};
};

TestKey make_test_key();

// "untrusted comment: minisign public key <ID>\n<Base64>\n".
std::string public_key_file(const PublicKey& key);
// The configuration's form: the key file's text in Base64.
std::string configured_key(const PublicKey& key);
// The all-zero stand-in key in the configuration's form.
std::string placeholder_configured_key();

std::string sign(const TestKey& key, std::string_view message, std::string_view trusted_comment,
                 SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed);

std::string base64(std::string_view bytes);

}  // namespace torvel::update::testing
