#include "insertion/log_text.h"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "core/text.h"

namespace torvel::insertion {
namespace {

std::uint64_t siphash13(std::string_view first, unsigned char last) {
  struct Free {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
  };
  static const std::unique_ptr<EVP_MAC, Free> mac{EVP_MAC_fetch(nullptr, "SIPHASH", nullptr)};
  static const std::array<unsigned char, 16> key{};
  std::unique_ptr<EVP_MAC_CTX, Free> ctx{mac ? EVP_MAC_CTX_new(mac.get()) : nullptr};
  if (!ctx) return 0;
  unsigned int size = 8;
  unsigned int compression_rounds = 1;
  unsigned int finalisation_rounds = 3;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &compression_rounds),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &finalisation_rounds),
                         OSSL_PARAM_construct_end()};
  std::array<unsigned char, 8> out{};
  std::size_t written = 0;
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(first.data()),
                     first.size()) != 1 ||
      EVP_MAC_update(ctx.get(), &last, 1) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != 8) {
    return 0;
  }
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | out[static_cast<std::size_t>(i)];
  return value;
}

}  // namespace

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = decode_utf8(text, at);
    bool space = is_whitespace(decoded.code_point);
    if (!space && !in_word) ++words;
    in_word = !space;
    at += decoded.length;
  }
  return words;
}

std::string text_log_fingerprint(std::string_view text) {
  return fmt::format("chars={} bytes={} words={} hash={:016x}", count_code_points(text),
                     text.size(), count_words(text), siphash13(text, 0xFF));
}

std::string truncate_for_log(std::string_view text) {
  std::string joined;
  bool pending_space = false;
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = decode_utf8(text, at);
    if (is_whitespace(decoded.code_point)) {
      pending_space = !joined.empty();
    } else {
      if (pending_space) joined.push_back(' ');
      pending_space = false;
      joined.append(text.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  if (joined.size() <= 240) return joined;
  std::string cut(truncate_utf8(joined, 240));
  return cut + "...";
}

std::string optional_for_log(const std::optional<std::string>& text) {
  return text ? fmt::format("\"{}\"", *text) : std::string("None");
}

}  // namespace torvel::insertion
