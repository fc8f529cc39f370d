#pragma once

// Buffered standard input and output for the line protocol, 8192 bytes each, on the raw file
// descriptors: failures come back as values with the system's text instead of as stream flags.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/file_io.h"
#include "core/result.h"

namespace torvel::llama_helper {

class InputReader {
 public:
  explicit InputReader(int fd) : fd_(fd) {}
  // Appends the bytes up to and including the next line feed (or up to the end of input) to
  // `line`. Returns the number of bytes appended: 0 means the input has ended.
  Result<std::size_t> read_line(std::string& line);
  // Appends everything up to the end of input.
  Result<void> read_to_end(std::string& out);

 private:
  Result<bool> fill();  // false at the end of input

  int fd_;
  std::array<char, 8192> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

class OutputWriter {
 public:
  explicit OutputWriter(int fd) : fd_(fd) {}
  Result<void> write(std::string_view bytes);
  Result<void> put(char byte) { return write(std::string_view(&byte, 1)); }
  Result<void> flush();

 private:
  int fd_;
  std::array<char, 8192> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace torvel::llama_helper
