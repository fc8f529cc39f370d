/*
 * Hashes a message to 64 bits by running OpenSSL's SIPHASH MAC with one compression and three
 * finalization rounds and reading its eight output bytes as a number; a failing step ends in 0.
 */
#include "core/siphash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>

namespace torvel {

std::uint64_t siphash13_zero_key(std::string_view message) {
  static constexpr std::array<unsigned char, 16> kKey{};
  struct MacDeleter {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
  };
  // Fetched once, on the first call, and kept for later ones; each call makes its own context.
  static const std::unique_ptr<EVP_MAC, MacDeleter> mac{EVP_MAC_fetch(nullptr, "SIPHASH", nullptr)};
  std::array<unsigned char, 8> out{};
  if (mac) {
    std::unique_ptr<EVP_MAC_CTX, MacDeleter> ctx{EVP_MAC_CTX_new(mac.get())};
    // The parameter array holds the addresses of these locals, so they must live until
    // EVP_MAC_init has read them.
    unsigned int c_rounds = 1;
    unsigned int d_rounds = 3;
    std::size_t size = out.size();
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    std::size_t written = 0;
    if (ctx && EVP_MAC_init(ctx.get(), kKey.data(), kKey.size(), params) == 1 &&
        EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1 &&
        EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) == 1 && written == 8) {
      // The MAC bytes are the little-endian form of the 64-bit hash.
      std::uint64_t value = 0;
      // Runs from the last byte down so that out[0] ends up lowest: 01 02 followed by six zero
      // bytes gives 0x0201.
      for (int i = 7; i >= 0; --i)
        value = (value << 8) | out[static_cast<std::size_t>(i)];
      return value;
    }
  }
  return 0;
}

}  // namespace torvel
