#pragma once

// SHA-256 fed piece by piece (OpenSSL), for digests computed while bytes arrive or are read.

#include <memory>
#include <string>
#include <string_view>

namespace torvel {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits; the digest cannot be fed afterwards.
  std::string hex_digest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace torvel
