#include "update/test_signer.h"

#include <sodium.h>

#include <vector>

namespace torvel::update::testing {

std::string base64(std::string_view bytes) {
  std::vector<char> out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  return std::string(out.data());
}

namespace {

template <std::size_t N>
std::string_view as_text(const std::array<unsigned char, N>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

}  // namespace

TestKey make_test_key() {
  if (sodium_init() < 0) std::abort();
  TestKey key;
  crypto_sign_keypair(key.public_key.key.data(), key.secret.data());
  randombytes_buf(key.public_key.key_id.data(), key.public_key.key_id.size());
  return key;
}

std::string public_key_file(const PublicKey& key) {
  const std::string raw =
      std::string("Ed") + std::string(as_text(key.key_id)) + std::string(as_text(key.key));
  return "untrusted comment: minisign public key " + key_id_text(key.key_id) + "\n" + base64(raw) +
         "\n";
}

std::string configured_key(const PublicKey& key) {
  return base64(public_key_file(key));
}

std::string placeholder_configured_key() {
  return configured_key(PublicKey{});
}

std::string sign(const TestKey& key, std::string_view message, std::string_view trusted_comment,
                 SignatureAlgorithm algorithm) {
  std::array<unsigned char, 64> hash{};
  const auto* signed_bytes = reinterpret_cast<const unsigned char*>(message.data());
  std::size_t signed_length = message.size();
  if (algorithm == SignatureAlgorithm::Prehashed) {
    crypto_generichash(hash.data(), hash.size(), signed_bytes, signed_length, nullptr, 0);
    signed_bytes = hash.data();
    signed_length = hash.size();
  }
  std::array<unsigned char, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, signed_bytes, signed_length, key.secret.data());

  const std::string global_input = std::string(as_text(signature)) + std::string(trusted_comment);
  std::array<unsigned char, 64> global{};
  crypto_sign_detached(global.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), key.secret.data());

  const std::string raw = std::string(algorithm == SignatureAlgorithm::Prehashed ? "ED" : "Ed") +
                          std::string(as_text(key.public_key.key_id)) +
                          std::string(as_text(signature));
  return "untrusted comment: signature from a test key\n" + base64(raw) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(as_text(global)) +
         "\n";
}

}  // namespace torvel::update::testing
