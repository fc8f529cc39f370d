/*
 * Encrypts a secret with AES-256-GCM under a key derived from the machine id and the user id, and
 * packs all that decryption needs except the key into one string. protect_secret draws a new salt
 * and nonce, and unprotect_secret reads them back and derives the same key again. Both share
 * derive_key and the constants below, so changing a size, the iteration count or the associated
 * data makes strings protected earlier unreadable.
 */
#include "platform/protected_file.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <fmt/format.h>
#include <array>
#include <memory>

#include "core/file_io.h"
#include "core/text.h"

namespace torvel::platform {
namespace {

// Four bytes long; unprotect_secret counts on that length when it cuts the fields apart.
constexpr std::string_view kMagic = "TVS1";
constexpr size_t kSaltSize = 16;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;
constexpr int kIterations = 100000;
constexpr std::string_view kAssociatedData = "torvel secret store";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Reports the oldest queued error and drops the rest, so a later failure does not show a stale
// reason.
std::string openssl_reason() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "OpenSSL error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  ERR_clear_error();
  return buffer;
}

// The first file that holds more than white space wins. Trimming matters because the id goes into
// the key, where a trailing newline would change the result.
Result<std::string> machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto bytes = read_whole_file(path);
    if (!bytes) continue;
    std::string id = std::string(trim(*bytes));
    if (!id.empty()) return id;
  }
  return fail("machine id is unavailable");
}

Result<std::array<unsigned char, kKeySize>> derive_key(std::string_view salt) {
  auto id = machine_id();
  if (!id) return fail(id.error());
  // The newline keeps the two parts distinct: without it, id "ab1" with user 2 and id "ab" with
  // user 12 would both give "ab12".
  const std::string secret = fmt::format("{}\n{}", *id, ::getuid());
  std::array<unsigned char, kKeySize> key{};
  if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), kIterations, EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1) {
    return fail(openssl_reason());
  }
  return key;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// With a new salt and nonce each time, protecting the same text twice gives different bytes.
Result<std::string> protect_secret(std::string_view plain_text) {
  std::string salt(kSaltSize, '\0'), nonce(kNonceSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltSize) != 1 ||
      RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceSize) != 1) {
    return fail(openssl_reason());
  }
  auto key = derive_key(salt);
  if (!key) return fail(key.error());

  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string cipher_text(plain_text.size(), '\0');
  std::string tag(kTagSize, '\0');
  int length = 0;
  int final_length = 0;
  // The order matters: the cipher is set before the nonce length, and that before the key and
  // nonce. Associated data goes in with a null output, ahead of the text, and the tag can be read
  // only after the final step. The first failure stops the chain.
  const bool ok =
      context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) &&
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key->data(), bytes_of(nonce)) &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, bytes_of(kAssociatedData),
                        static_cast<int>(kAssociatedData.size())) &&
      EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(cipher_text.data()),
                        &length, bytes_of(plain_text), static_cast<int>(plain_text.size())) &&
      EVP_EncryptFinal_ex(context.get(),
                          reinterpret_cast<unsigned char*>(cipher_text.data()) + length,
                          &final_length) &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data());
  // Wiped before the result is looked at, so the failure path clears the key as well.
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) return fail(openssl_reason());
  // The header takes 4 + 16 + 12 + 16 = 48 bytes and GCM adds no padding, so a 10-byte secret
  // becomes 58 bytes.
  return std::string(kMagic) + salt + nonce + tag + cipher_text;
}

Result<std::string> unprotect_secret(std::string_view protected_bytes) {
  constexpr size_t kHeader = 4 + kSaltSize + kNonceSize + kTagSize;
  // Exactly 48 bytes is accepted: that is a protected empty secret.
  if (protected_bytes.size() < kHeader || !protected_bytes.starts_with(kMagic)) {
    return fail("the file is not a protected key file");
  }
  const auto salt = protected_bytes.substr(4, kSaltSize);
  const auto nonce = protected_bytes.substr(4 + kSaltSize, kNonceSize);
  // A copy, because the control call that sets the tag takes a non-const pointer.
  std::string tag(protected_bytes.substr(4 + kSaltSize + kNonceSize, kTagSize));
  const auto cipher_text = protected_bytes.substr(kHeader);
  auto key = derive_key(salt);
  if (!key) return fail(key.error());

  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain_text(cipher_text.size(), '\0');
  int length = 0;
  int final_length = 0;
  bool ok =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key->data(), bytes_of(nonce)) &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, bytes_of(kAssociatedData),
                        static_cast<int>(kAssociatedData.size())) &&
      EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain_text.data()), &length,
                        bytes_of(cipher_text), static_cast<int>(cipher_text.size())) &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data());
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) return fail(openssl_reason());
  // Only this step compares the tag. Until it succeeds the decrypted bytes are unverified, so on a
  // mismatch they are wiped and not returned. Another machine or user gives another key and ends
  // here too.
  if (EVP_DecryptFinal_ex(context.get(),
                          reinterpret_cast<unsigned char*>(plain_text.data()) + length,
                          &final_length) != 1) {
    ERR_clear_error();
    OPENSSL_cleanse(plain_text.data(), plain_text.size());
    return fail("the file was protected for another user or machine, or has been altered");
  }
  return plain_text;
}

}  // namespace torvel::platform
