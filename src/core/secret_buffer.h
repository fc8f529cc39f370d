#pragma once

// Memory for secrets (a password being typed): whole pages of their own, marked so that a core
// file leaves them out (MADV_DONTDUMP), and zeroed before they are given back to the system.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace torvel {

class SecretBuffer {
 public:
  // `size` bytes, all zero; an empty buffer for 0.
  static Result<SecretBuffer> allocate(std::size_t size);
  // A copy of `text`.
  static Result<SecretBuffer> copy_of(std::string_view text);

  SecretBuffer() = default;
  SecretBuffer(SecretBuffer&& other) noexcept
      : pages_(std::exchange(other.pages_, nullptr)),
        mapped_(std::exchange(other.mapped_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { release(); }

  std::span<std::byte> bytes() { return {static_cast<std::byte*>(pages_), size_}; }
  std::string_view text() const { return {static_cast<const char*>(pages_), size_}; }
  std::size_t size() const { return size_; }

  // The buffer as an array of `T`, as many as fit.
  template <typename T>
  std::span<T> as() {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    return {static_cast<T*>(pages_), size_ / sizeof(T)};
  }

 private:
  void release();

  void* pages_ = nullptr;
  std::size_t mapped_ = 0;  // whole pages
  std::size_t size_ = 0;
};

// Zeroes every byte the string holds, its spare capacity too, then empties it: a secret that had
// to pass through an ordinary string leaves nothing behind when it is given back.
void wipe_text(std::string& text);

}  // namespace torvel
