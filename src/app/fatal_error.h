#pragma once

// Fatal errors: an exception that escapes, or std::terminate. Each is logged as
// "panic captured location={} payload={}" before the default handling runs.

#include <exception>
#include <string>
#include <string_view>

namespace torvel::app {

// Replaces the process-wide terminate handler with one that logs and then calls the old one.
void install_fatal_error_hook();

// Logs one fatal error; `location` is "file:line:column".
void log_captured_panic(std::string_view location, std::string_view payload);

// The payload text of an exception: its message, or "non-string panic payload".
std::string panic_payload(const std::exception_ptr& error);

// Reports a fatal error that ended `run` (logged, then written to standard error).
void report_fatal_error(std::string_view location, std::string_view payload);

}  // namespace torvel::app
