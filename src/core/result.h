#pragma once

// Errors are values: every failure carries the sentence a user can read, and a kind where callers
// branch on it.

#include <expected>
#include <string>
#include <utility>

namespace torvel {

enum class ErrorKind {
  Generic,
  NotFound,      // a file, entry or model that does not exist
  InvalidInput,  // the caller's data is malformed or out of range
  Io,            // the file system or a stream failed
  Poisoned,      // a lock whose holder failed
  Cancelled,     // the user or a shutdown stopped the work
  Timeout,
  Unsupported,
  Network,
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Generic;

  const std::string& what() const { return message; }
  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// Builds the failed side of a Result: `return fail("Corrected transcript cannot be empty.");`
inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Generic) {
  return std::unexpected<Error>(Error{std::move(message), kind});
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace torvel
