/*
 * Moves bytes between raw descriptors and fixed buffers. Both ways of reading use up the stretch
 * from begin_ to end_ before asking for more, because a refill overwrites the buffer from its
 * start. Writing gathers small pieces until one no longer fits, so a caller whose reader is
 * waiting must flush after the last piece.
 */
#include "helper_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace torvel::llama_helper {

Result<bool> InputReader::fill() {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n >= 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      return n > 0;
    }
    if (errno == EINTR) continue;
    // A program started without standard input reads it as empty.
    if (errno == EBADF) return false;
    return fail(os_error_text(errno), ErrorKind::Io);
  }
}

// The line feed counts as a byte, so an empty line returns 1 and 0 is left to mean the end of
// input. A last line without a line feed returns its length, and the call after it returns 0.
Result<std::size_t> InputReader::read_line(std::string& line) {
  std::size_t appended = 0;
  for (;;) {
    if (begin_ == end_) {
      auto more = fill();
      if (!more) return fail(more.error());
      if (!*more) return appended;
    }
    const char* start = buffer_.data() + begin_;
    const char* stop = buffer_.data() + end_;
    const char* newline = std::find(start, stop, '\n');
    const bool found = newline != stop;
    const auto take = static_cast<std::size_t>((found ? newline + 1 : stop) - start);
    line.append(start, take);
    appended += take;
    begin_ += take;
    if (found) return appended;
  }
}

Result<void> InputReader::read_to_end(std::string& out) {
  for (;;) {
    out.append(buffer_.data() + begin_, end_ - begin_);
    begin_ = end_;
    auto more = fill();
    if (!more) return fail(more.error());
    if (!*more) return {};
  }
}

Result<void> OutputWriter::write(std::string_view bytes) {
  if (used_ + bytes.size() > buffer_.size()) {
    if (auto flushed = flush(); !flushed) return flushed;
    // The buffer is empty after the flush, so a smaller piece is sure to fit the copy below.
    if (bytes.size() >= buffer_.size()) return write_all(fd_, bytes);
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

Result<void> OutputWriter::flush() {
  const std::string_view pending(buffer_.data(), used_);
  // Reset before the write, so a failed flush drops its bytes instead of sending them again later.
  used_ = 0;
  return write_all(fd_, pending);
}

}  // namespace torvel::llama_helper
