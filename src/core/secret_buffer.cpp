/*
 * Keeps secrets in private memory pages of their own, left out of core files and zeroed before
 * they are returned to the system. copy_of fills what allocate maps, and a move hands the pages
 * over, so one buffer owns them at a time.
 */
#include "core/secret_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/file_io.h"

namespace torvel {

Result<SecretBuffer> SecretBuffer::allocate(std::size_t size) {
  SecretBuffer buffer;
  // mmap rejects a length of zero, so an empty secret has no pages.
  if (size == 0) return buffer;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 4097 bytes map 8192.
  const std::size_t mapped = (size + page - 1) / page * page;
  void* pages = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    return fail(fmt::format("Memory for a secret could not be had: {}", os_error_text(errno)));
  }
  buffer.pages_ = pages;
  buffer.mapped_ = mapped;
  buffer.size_ = size;
  // Memory that a core file would hold is no place for a secret: refused rather than used.
  if (::madvise(pages, mapped, MADV_DONTDUMP) != 0) {
    return fail(fmt::format("Memory for a secret could not be kept out of core files: {}",
                            os_error_text(errno)));
  }
  return buffer;
}

Result<SecretBuffer> SecretBuffer::copy_of(std::string_view text) {
  auto buffer = allocate(text.size());
  if (buffer && !text.empty()) std::memcpy(buffer->pages_, text.data(), text.size());
  return buffer;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    // The old pages are wiped first; on self-assignment this would destroy the secret.
    release();
    pages_ = std::exchange(other.pages_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretBuffer::release() {
  if (pages_ == nullptr) return;
  ::explicit_bzero(pages_, mapped_);
  ::munmap(pages_, mapped_);
  pages_ = nullptr;
  mapped_ = 0;
  size_ = 0;
}

// Covers the capacity, since a longer earlier text may have left bytes past the current end.
void wipe_text(std::string& text) {
  ::explicit_bzero(text.data(), text.capacity());
  text.clear();
}

}  // namespace torvel
